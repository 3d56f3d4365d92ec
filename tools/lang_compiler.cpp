// kqv-langc: compiles phrase sources into the language file.
//
//   kqv-langc --key <private key PEM> --output <vexo.bin> <source.phrases>...
//
// Each source is one language, in the order given (the first is the one in use after start-up).
// The keys are this build's (config/language_keys); the private key must belong to them. The
// written file is read back with the program's own reader and compared phrase by phrase.
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/language_file_writer.h"
#include "config/language_keys.h"
#include "config/vxlang.h"

namespace {

// Gives true with an empty out for an empty file: the failed insertion marks the string stream,
// not the input stream. Callers must therefore judge the content themselves, as main does through
// parse_phrase_source and the phrase count.
bool read_text(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return static_cast<bool>(in) || in.eof();
}

int usage() {
    std::fprintf(stderr, "usage: kqv-langc --key <private key PEM> --output <file> <source.phrases>...\n");
    return 2;
}

// Reads the file back and checks that every language and phrase comes out as written.
bool verify(const std::string& path, const std::vector<phrase_source>& languages) {
    vxlang lang;
    set_language_keys(lang);
    const int code = lang.load(vxval(path.c_str()));
    if (code != 0) {
        vxval text;
        lang.describe_error(code, text);
        std::fprintf(stderr, "kqv-langc: the written file does not load (%d: %s)\n", code, text.c_str());
        return false;
    }
    // Must come before the loop, which uses the file's language index to subscript the source
    // list. Equal counts keep that index in range.
    if (lang.language_count != static_cast<int>(languages.size())) {
        std::fprintf(stderr, "kqv-langc: read back %d languages instead of %zu\n", lang.language_count,
                     languages.size());
        return false;
    }
    for (int i = 0; i < lang.language_count; ++i) {
        // phrase takes just a number, so the language has to be selected before its phrases are
        // compared.
        lang.select(i);
        const phrase_source& source = languages[static_cast<size_t>(i)];
        if (lang.short_names.at(i).view() != source.short_name || lang.at(i).view() != source.full_name) {
            std::fprintf(stderr, "kqv-langc: the names of language %d read back differently\n", i);
            return false;
        }
        // Walks the source's phrases, so a number found only in the written file is not noticed. A
        // null result counts as empty text, which lets a phrase with empty text match one the
        // reader does not return.
        for (const auto& [number, text] : source.phrases) {
            const char* read = lang.phrase(number);
            if (text != (read ? read : "")) {
                std::fprintf(stderr, "kqv-langc: phrase %d of %s reads back differently\n", number,
                             source.short_name.c_str());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string key_path;
    std::string output_path;
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option needs a value after it. As the last argument, "--key" fails this test, falls
        // to the dash test below and ends in the usage text. A repeated option keeps its last
        // value.
        if ((arg == "--key" || arg == "--output") && i + 1 < argc) {
            (arg == "--key" ? key_path : output_path) = argv[++i];
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            // Order matters: the position here becomes the language's index in the file, and
            // verify compares by that index.
            sources.push_back(arg);
        }
    }
    if (key_path.empty() || output_path.empty() || sources.empty()) return usage();

    std::vector<phrase_source> languages;
    std::set<std::string> short_names;
    for (const std::string& path : sources) {
        std::string text;
        std::string error;
        phrase_source language;
        if (!read_text(path, text)) {
            std::fprintf(stderr, "%s: cannot read\n", path.c_str());
            return 1;
        }
        if (!parse_phrase_source(text, language, error)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            return 1;
        }
        // A source that parses but holds no phrases stops the run, before anything has been
        // written.
        if (language.phrases.empty()) {
            std::fprintf(stderr, "%s: no phrases\n", path.c_str());
            return 1;
        }
        // insert reports false in second when the short name was already there, so two sources
        // can't claim the same language.
        if (!short_names.insert(language.short_name).second) {
            std::fprintf(stderr, "%s: the language %s is given twice\n", path.c_str(), language.short_name.c_str());
            return 1;
        }
        languages.push_back(std::move(language));
    }

    // get_language_keys fills in the build's own key material first; the private key is then read
    // from the file given on the command line into the same structure.
    language_file_keys keys;
    get_language_keys(keys);
    std::string modulus;
    if (!read_text(key_path, keys.private_key_pem) || !modulus_of_private_key(keys.private_key_pem, modulus)) {
        std::fprintf(stderr, "kqv-langc: %s is not a usable RSA private key\n", key_path.c_str());
        return 1;
    }
    // Both sides are Base64 text of the modulus, so a plain string comparison shows whether the
    // private key is the partner of the built-in public one. Without this test the mismatch would
    // surface only after the output had been written.
    if (modulus != keys.modulus_base64) {
        std::fprintf(stderr, "kqv-langc: %s does not belong to the keys this program was built with\n",
                     key_path.c_str());
        return 1;
    }

    if (!write_language_file(output_path, build_language_xml(languages), keys)) {
        std::fprintf(stderr, "kqv-langc: cannot write %s\n", output_path.c_str());
        return 1;
    }
    // A file that fails the comparison is deleted, so a later build step can't pick it up by its
    // presence.
    if (!verify(output_path, languages)) {
        std::remove(output_path.c_str());
        return 1;
    }
    return 0;
}
