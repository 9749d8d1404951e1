// jwdesktop-facts: writes the desktop's files that carry the format's header
// facts (file(1) magic, shared-mime-info package, Python detection table).
//
//   jwdesktop-facts magic|mime|python OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>

#include "facts.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: jwdesktop-facts magic|mime|python OUTPUT\n");
        return 2;
    }
    void (*write)(std::ostream &) = nullptr;
    if (!std::strcmp(argv[1], "magic")) write = jwdesktop::writeMagic;
    if (!std::strcmp(argv[1], "mime")) write = jwdesktop::writeMimeInfo;
    if (!std::strcmp(argv[1], "python")) write = jwdesktop::writePython;
    if (!write) {
        std::fprintf(stderr, "jwdesktop-facts: unknown kind \"%s\" (magic, mime or python)\n", argv[1]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    write(out);
    out.close();
    if (!out) {
        std::fprintf(stderr, "jwdesktop-facts: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
