#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets, drawn from the build.

usage: make_seeds.py <firmware.zip> <output dir>

The generated firmware package gives the member names, the image headers and
the versions and commit numbers the images report; from them come small ZIP
archives of the package's shape (the full package is too large to mutate
quickly and is run as one input of its own by scripts/fuzz), firmware
information blocks, and selection-rule facts. Storage descriptors are laid
out like the STORAGE_DEVICE_DESCRIPTOR a Kelvo drive returns, with valid and
broken offsets. One folder per target; nothing here is committed.
"""
import io
import os
import struct
import sys
import zipfile

FIXED_DATE = (2024, 1, 1, 0, 0, 0)
HEAD = 512          # bytes of each image kept in the small archives


class Unseekable(io.RawIOBase):
    """A write-only stream without seek, so zipfile writes data descriptors."""

    def __init__(self):
        self.buffer = bytearray()

    def writable(self):
        return True

    def write(self, data):
        self.buffer += data
        return len(data)


def make_zip(members, method=zipfile.ZIP_DEFLATED, comment=b"", stream=False, dirs=()):
    out = Unseekable() if stream else io.BytesIO()
    with zipfile.ZipFile(out, "w") as zf:
        for d in dirs:
            zf.writestr(zipfile.ZipInfo(d, date_time=FIXED_DATE), b"")
        for name, data in members:
            info = zipfile.ZipInfo(name, date_time=FIXED_DATE)
            info.compress_type = method
            zf.writestr(info, data)
        zf.comment = comment
    return bytes(out.buffer if stream else out.getvalue())


def image_fields(data):
    """Version and commit texts of an image header (see sim/fw_image.h)."""
    text = lambda b: b.split(b"\0", 1)[0]
    return text(data[24:32]), text(data[32:40])


def zip_seeds(members):
    heads = [(n, d[:HEAD]) for n, d in members]
    seeds = {
        "package_head_deflated": make_zip(heads),
        "package_head_stored": make_zip(heads, zipfile.ZIP_STORED),
        "package_head_descriptors": make_zip(heads, stream=True),
        "package_head_comment": make_zip(heads, comment=b"Kelvo firmware"),
        "package_in_folder": make_zip([("firmware/" + n, d) for n, d in heads[:2]],
                                      dirs=["firmware/"]),
        "same_name_two_folders": make_zip([("a/" + heads[0][0], heads[0][1]),
                                           ("b/" + heads[0][0], heads[1][1])]),
        "empty_archive": make_zip([]),
        "empty_member": make_zip([(heads[0][0], b"")]),
    }
    for name, data in heads:
        seeds["one_" + name] = make_zip([(name, data)])
    return seeds


def descriptor(vendor=b"Kelvo   ", product=b"VD410           ", revision=b"1.00",
               serial=b"KV2401000123", bus=7, broken=None):
    """A STORAGE_DEVICE_DESCRIPTOR: a 40-byte header, then the strings."""
    strings = b""
    offsets = []
    for s in (vendor, product, revision, serial):
        if s is None:
            offsets.append(0)
            continue
        offsets.append(40 + len(strings))
        strings += s + b"\0"
    size = 40 + len(strings)
    if broken:
        offsets = broken(offsets, size)
    header = struct.pack("<IIBBBBIIIIII", 40, size, 0, 0, 1, 0,
                         offsets[0], offsets[1], offsets[2], offsets[3], bus, 0)
    header += b"\0" * (40 - len(header))
    return header + strings


def descriptor_seeds():
    d410 = descriptor()
    return {
        "vd410": d410,
        "vd430_1tb": descriptor(product=b"VD430           ", serial=b"KV2402000456"),
        "other_vendor": descriptor(vendor=b"Generic ", product=b"USB Flash Disk  "),
        "no_serial": descriptor(serial=None),
        "no_strings": descriptor(None, None, None, None),
        "offsets_past_end": descriptor(broken=lambda o, size: [size, size + 1, 0xFFFFFFFF, size * 4]),
        "offsets_at_last_byte": descriptor(broken=lambda o, size: [size - 1] * 4),
        "unterminated": d410[:-5],
        "header_cut": d410[:26],
        "header_only": d410[:40],
        "offsets_into_header": descriptor(broken=lambda o, size: [4, 12, 16, 24]),
    }


def firmware_info(revision, commit, size=2048, status=b"\0\0"):
    info = bytearray(size)
    def put(at, b):
        if at < size:
            info[at:at + len(b)] = b[:max(0, size - at)]
    put(10, revision)
    put(96, status)
    put(472, commit)
    return bytes(info[:size])


def firmware_info_seeds(members):
    seeds = {}
    for name, data in members:
        version, commit = image_fields(data)
        seeds["info_" + name] = firmware_info(version, commit)
    seeds.update({
        "release_v121": firmware_info(b"V1.4.1", b"51ebdee6"),
        "release_v122": firmware_info(b"V1.5.2", b"d9fc7ce3"),
        "full_revision": firmware_info(b"V1.4.10XYZ", b"51ebdee7"),
        "cut_inside_commit": firmware_info(b"V1.0.6", b"51ebdee6", size=476),
        "ends_with_commit": firmware_info(b"V1.0.6", b"d9fc7ce3", size=480),
        "cut_inside_revision": firmware_info(b"V1.4.1", b"", size=14),
        "status_failed": firmware_info(b"V1.4.2", b"3e7b0a42", status=b"\x01\x02"),
    })
    return seeds


def rules_input(capacity, model, revision, member, capacity_text=b"", path=b"",
                language=2052, outcome=0, drive=1, error=0, rows=1):
    head = struct.pack("<QHBIII", capacity, language, outcome, drive, error, rows)
    return head + b"\n".join([model, revision, member, capacity_text, path])


def rules_seeds(members):
    seeds = {}
    capacities = [(1 << 39) + 1, 1 << 39, 1000204886016, 512110190592]
    for i, (name, data) in enumerate(members):
        version, _ = image_fields(data)
        model = name.split("_")[0].encode()
        older = version[:-1] + bytes([version[-1] - 1])
        for j, revision in enumerate((older, version)):
            n = i * 2 + j
            seeds["rule_%s_%d" % (name, j)] = rules_input(
                capacities[n % len(capacities)], model, revision, name.encode(),
                capacity_text=b"1TB" if n % 2 else b"512GB",
                path=b"\\\\.\\PhysicalDrive%d" % n, language=2052 if n % 2 else 1033,
                outcome=n % 8, drive=n, error=2 if n % 3 else 7, rows=1 + n % 2)
    seeds["unsupported_model"] = rules_input(1 << 40, b"VD 410", b"V1.4.1",
                                            b"VD410_1TB_V1.4.2.bin", path=b"PhysicalDrive")
    seeds["both_families"] = rules_input(1 << 40, b"VD410", b"V1.5.2 V1.4.1",
                                        b"VD410_1TB_V1.4.2.bin",
                                        path=b"\\\\.\\PhysicalDrive4294967296")
    return seeds


def vcmd_input(direction, opcode, vcmd, arg, length, response_mode, response=b""):
    block = bytearray(512)
    block[34] = direction
    block[35] = opcode
    block[64] = vcmd
    block[68:72] = struct.pack("<I", arg)
    count = (length + 511) // 512
    tag = 4 + (arg * 7919) % 32764
    return bytes(block) + struct.pack("<HHB", tag, count, response_mode) + response


def vcmd_seeds():
    return {
        "fw_info_2048_good": vcmd_input(1, 0xA1, 0, 0, 2048, 1),
        "fw_info_512_echo": vcmd_input(1, 0xA1, 0, 0, 512, 0),
        "smart_bit_511": vcmd_input(1, 0xAC, 0x63, 0, 512, 1, b"\0" * 511 + b"\x80"),
        "auth_response": vcmd_input(0, 0xAC, 0x66, 0, 16, 1),
        "fw_chunk_4096": vcmd_input(0, 0xAC, 0x3B, 99, 4096, 1),
        "dirty_caller_block": bytes(range(256)) * 2 + b"\x05\x00\xff\xff\x01",
    }


def cipher_seeds():
    return {
        "fips197": bytes(range(16)) + bytes(i * 0x11 for i in range(16)) +
                   bytes.fromhex("133457799BBCDFF10123456789ABCDEF"),
        "library_key": b"IZ469 YJZ9799787" + bytes(16) + bytes(16),
    }


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with zipfile.ZipFile(argv[1]) as zf:
        members = [(i.filename, zf.read(i)) for i in zf.infolist()]
    if not members:
        sys.stderr.write("make_seeds: %s has no members\n" % argv[1])
        return 1
    targets = {
        "zip": zip_seeds(members),
        "descriptor": descriptor_seeds(),
        "firmware_info": firmware_info_seeds(members),
        "rules": rules_seeds(members),
        "vcmd": vcmd_seeds(),
        "cipher": cipher_seeds(),
    }
    for target, seeds in targets.items():
        folder = os.path.join(argv[2], target)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            os.remove(os.path.join(folder, old))
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
