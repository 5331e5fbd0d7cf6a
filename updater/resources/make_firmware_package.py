#!/usr/bin/env python3
"""Builds the firmware package that KelvoFWUpdate carries as resource FILE 102.

Each image is written by the simulated drives' image generator (kelvo_mkimage),
then all six are put into one ZIP archive in a fixed order, deflated, with
fixed dates and attributes, so the same inputs always give the same bytes.

usage: make_firmware_package.py <output.zip> <work dir> <generator command...>

The generator command is run once per image inside <work dir> as
  <generator command...> <model> <capacity> <version> <commit> <size> <file name>
"""
import os
import subprocess
import sys
import zipfile

# Member name, model, capacity class, version the image reports, commit
# number, exact size. Directory order is this order. The VD430 names carry
# the version without "V"; their images report "V1.0.7" like the drives do.
MEMBERS = [
    ("VD410_1TB_V1.5.3.bin",   "VD410", "1TB",   "V1.5.3", "5a3c91e0", 409600),
    ("VD410_512GB_V1.4.2.bin", "VD410", "512GB", "V1.4.2", "3e7b0a42", 417792),
    ("VD410_512GB_V1.5.3.bin", "VD410", "512GB", "V1.5.3", "5a3c91e0", 409600),
    ("VD430_1TB_1.0.7.bin",    "VD430", "1TB",   "V1.0.7", "8c2f6d17", 401408),
    ("VD430_512GB_1.0.7.bin",  "VD430", "512GB", "V1.0.7", "8c2f6d17", 401408),
    ("VD410_1TB_V1.4.2.bin",   "VD410", "1TB",   "V1.4.2", "3e7b0a42", 417792),
]

FIXED_DATE = (2024, 1, 1, 0, 0, 0)


def main(argv):
    if len(argv) < 4:
        sys.stderr.write(__doc__)
        return 2
    output, work = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    # The generator runs inside the work folder: make its paths absolute.
    generator = [os.path.abspath(a) if os.path.exists(a) else a for a in argv[3:]]
    os.makedirs(work, exist_ok=True)

    images = []
    for name, model, capacity, version, commit, size in MEMBERS:
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.remove(path)
        cmd = generator + [model, capacity, version, commit, str(size), name]
        result = subprocess.run(cmd, cwd=work, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            sys.stderr.write("make_firmware_package: generator failed for %s\n" % name)
            return 1
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != size:
            sys.stderr.write("make_firmware_package: %s has %d bytes, expected %d\n"
                             % (name, len(data), size))
            return 1
        images.append((name, data))

    partial = output + ".part"
    with zipfile.ZipFile(partial, "w") as zf:
        for name, data in images:
            info = zipfile.ZipInfo(name, date_time=FIXED_DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0
            zf.writestr(info, data, compresslevel=9)
    os.replace(partial, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
