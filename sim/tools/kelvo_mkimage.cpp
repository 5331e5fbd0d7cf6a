// Writes a firmware image for the simulated drives (format: sim/fw_image.h).
//
//   kelvo_mkimage <model> <capacity> <version> <commit> <size> <output>
//
// e.g. kelvo_mkimage VD410 1TB V1.5.3 5a3c91e0 409600 VD410_1TB_V1.5.3.bin
// <size> is the exact size of the file in bytes, header included (>= 64).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "sim/fw_image.h"

int main(int argc, char **argv)
{
    if (argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <model> <capacity> <version> <commit> <size> <output>\n",
                     argc > 0 ? argv[0] : "kelvo_mkimage");
        return 2;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long long size = std::strtoull(argv[5], &end, 10);
    if (errno || !end || *end || argv[5][0] == '-' || argv[5][0] == '\0') {
        std::fprintf(stderr, "kelvo_mkimage: bad size '%s'\n", argv[5]);
        return 2;
    }

    try {
        const sim::FwIdentity id{argv[1], argv[2], argv[3], argv[4]};
        const auto image = sim::make_fw_image(id, size_t(size));
        std::ofstream out(argv[6], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "kelvo_mkimage: cannot write '%s'\n", argv[6]);
            return 1;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelvo_mkimage: %s\n", e.what());
        return 2;
    }
    return 0;
}
