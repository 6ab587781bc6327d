// Quillmark tests — one save of a store as the programs make it, for a test that watches the
// calls it makes: "settings FILE" sets a key of the settings file, "keys FILE" a value of the key
// store kept in FILE.
#include "stores/KeyStore.h"
#include "stores/ProfileFile.h"

#include <cstdio>
#include <exception>
#include <string_view>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: save_child settings|keys FILE\n");
        return 2;
    }
    const std::string_view what = argv[1];
    try {
        if (what == "settings") {
            qm::platform::ProfileFile(argv[2]).writeString(u"Quillmark", u"FldrStr", u"#");
        } else if (what == "keys") {
            auto store = qm::platform::openRegFileStore(argv[2]);
            store->openKey(u"Software\\Quillmk\\Quillmark", true)->writeDword(u"Width", 640);
        } else {
            std::fprintf(stderr, "save_child: unknown store %s\n", argv[1]);
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "save_child: %s\n", e.what());
        return 1;
    }
    return 0;
}
