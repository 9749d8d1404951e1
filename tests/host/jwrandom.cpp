// jwrandom SEED VERSION OUT: writes the random document of SEED and VERSION (0 to 8)
// that the round-trip tests use, for the client tests of the converters.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "random_document.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: jwrandom SEED VERSION OUT.jw\n");
        return 2;
    }
    unsigned long seed = std::strtoul(argv[1], nullptr, 10), version = std::strtoul(argv[2], nullptr, 10);
    if (version > 8) {
        std::fprintf(stderr, "jwrandom: version %lu is above 8\n", version);
        return 2;
    }
    jwtest::RandomDocuments g(static_cast<uint32_t>(seed));
    jwwriter::Document d = g.document(static_cast<uint8_t>(version));
    std::vector<uint8_t> bytes = jwtest::writeRandom(d);
    std::FILE *f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "jwrandom: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
