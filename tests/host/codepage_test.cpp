// -e auto: the code page chosen from a text's bytes, the confidence it gives, and the
// model's code pages against iconv's; then through the filter and jwconvert.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "encoding.h"
#include "files.h"
#include "guess.h"
#include "jwwriter.h"
#include "loader.h"
#include "sample.h"

namespace fs = std::filesystem;
using namespace jwhost;

namespace {

// The bytes of UTF-8 text in code page cp (every character must be in it).
std::string encode(const std::string &utf8, const std::string &cp) {
    iconv_t cd = iconv_open(cp.c_str(), "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << cp;
    std::string out(utf8.size() * 2 + 8, '\0');
    char *in = const_cast<char *>(utf8.data()), *o = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1)) << utf8 << " in " << cp;
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

std::string decode(const std::string &bytes, const std::string &cp) {
    CodePage page(cp);
    std::string s;
    for (unsigned char b : bytes) s.append(page[b].text());
    return s;
}

CodePageGuess guess(const std::string &bytes) {
    return guessCodePage(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

struct Case {
    const char *cp;    // the code page the text is written in
    const char *text;  // UTF-8
};

// A sentence or two in each code page. Where two code pages read the bytes alike (German
// in CP437 and CP850, Danish in CP850 and CP865) either is right: the text must come out whole.
const Case kCases[] = {
    {"CP437", "Grüße aus München: die Äpfel sind schön, der Käse über dem Brot."},
    {"CP437", "¿Dónde está el niño? Mañana vamos a la montaña."},
    {"CP437", "Où est la forêt? Déjà vu, très bien, à bientôt."},
    {"CP850", "Ângela mora em São Paulo, não em Lisboa. Ação e coração."},
    {"CP850", "Þetta er íslenska, ég bý í Reykjavík og þú líka."},
    {"CP850", "Kære Søren, i København er der sne. Øl og æbler på bordet."},
    {"CP852", "Zażółć gęślą jaźń. Łódź jest dużym miastem w Polsce."},
    {"CP852", "Příliš žluťoučký kůň úpěl ďábelské ódy."},
    {"CP852", "Árvíztűrő tükörfúrógép, és öt szép őszi nap."},
    {"CP855", "Привет, как дела у тебя сегодня? Хорошо, спасибо."},
    {"CP857", "Türkçe çok güzel bir dildir. İstanbul, Ağrı ve şeker."},
    {"CP860", "A ação da canção é uma lição. Não há pão à venda."},
    {"CP861", "Þetta er íslenska, ég bý í Reykjavík og þú líka. Ð."},
    {"CP862", "שלום עולם, מה שלומך היום? הכל בסדר."},
    {"CP863", "Ça va très bien, l'été à Québec est chaud. Où êtes-vous?"},
    {"CP865", "Kære Søren, i København er der sne. Øl og æbler på bordet."},
    {"CP865", "Vi bør ikke gå på ski i dag, været er for dårlig."},
    {"CP866", "Привет, как дела у тебя сегодня? Хорошо, спасибо."},
    {"CP869", "Καλημέρα σας, τι κάνετε σήμερα; Είμαι καλά."},
    {"CP737", "Καλημέρα σας, τι κάνετε σήμερα; Είμαι καλά."},
    {"CP1125", "Привіт, як справи? Їжак і ґудзик, єнот у лісі."},
};

TEST(CodePageGuess, ReadsEachCodePagesTextInItsOwnCharacters) {
    for (const Case &c : kCases) {
        std::string bytes = encode(c.text, c.cp);
        CodePageGuess g = guess(bytes);
        EXPECT_EQ(decode(bytes, g.name), c.text) << c.cp << " read as " << g.name;
        EXPECT_EQ(g.basis, CodePageBasis::Inferred);
        EXPECT_GT(g.confidence, 0.9) << c.cp << ": " << c.text;
    }
}

TEST(CodePageGuess, KeepsCp437WithoutEvidence) {
    // ASCII, and forms drawn in CP437's lines and shades (whose bytes are accented capitals
    // in CP850 and letters in CP852 and CP866) read exactly as before.
    const char *texts[] = {
        "Dear Sir, plain ASCII text only.",
        "╔══════════════╗ ║ Name:        ║ ╟──────────────╢ ║ Date:        ║ ╚══════════════╝",
        "┌────┬────┐ │ a  │ b  │ ├────┼────┤ ╞════╪════╡ └────┴────┘ ░░▒▒▓▓██ ▄▄▀▀ ▌▐",
        "╒═══════╤═══════╕ │ Total │  ± 5% │ ╘═══════╧═══════╛ 25°C ½ £3",
    };
    for (const char *t : texts) {
        std::string bytes = encode(t, "CP437");
        CodePageGuess g = guess(bytes);
        EXPECT_EQ(g.name, "CP437") << t;
    }
    EXPECT_EQ(guess("plain").basis, CodePageBasis::Ascii);
    EXPECT_EQ(guess("").name, "CP437");
}

TEST(CodePageGuess, IsUnsureOfLittleText) {
    // One byte past ASCII says little; a sentence of them says a lot.
    for (const char *cp : {"CP852", "CP866", "CP865"}) {
        CodePageGuess g = guess(encode("x", cp) + "\xA5");
        EXPECT_LT(g.confidence, 0.9) << cp << ": " << g.name << " " << g.confidence;
    }
}

TEST(CodePageGuess, ModelCodePagesAreIconvs) {
    for (const char *name : autoCodePages()) {
        CodePage cp(name);
        for (int b = 0x80; b < 0x100; ++b)
            EXPECT_EQ(modelCodePoint(name, static_cast<uint8_t>(b)), cp[static_cast<uint8_t>(b)].cp[0])
                << name << " byte " << b;
    }
}

}  // namespace

namespace {

// A document of one paragraph, written in code page cp.
std::vector<uint8_t> letter(const std::string &utf8, const std::string &cp) {
    nlohmann::json d = {{"encoding", cp}, {"paragraphs", {{{"content", {{{"text", utf8}}}}}}}};
    return jwwriter::write(jwwriter::fromJson(d.dump()));
}

class AutoCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(JW_BINARY_DIR) / "tests" / "host" / ("auto-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path put(const std::string &name, const std::vector<uint8_t> &bytes) {
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                          static_cast<std::streamsize>(bytes.size()));
        return dir / name;
    }
    // jwconvert's standard output for args.
    std::string run(const std::string &args) {
        std::string cmd = "'" JWCONVERT "' --module '" JW_MODULE_PATH "' " + args + " 2>&1";
        std::string out;
        FILE *p = popen(cmd.c_str(), "r");
        char buf[4096];
        for (size_t n; p && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (p) pclose(p);
        return out;
    }
    fs::path dir;
};

const char kDanish[] = "Kære Søren, i Kjøbenhavn er der sne. Øl og æbler på bordet.";
const char kRussian[] = "Привет, как дела у тебя сегодня? Хорошо, спасибо.";

TEST_F(AutoCli, ReadsEachDocumentInItsCodePageUnlessOneIsGiven) {
    fs::path da = put("da.jw", letter(kDanish, "CP865")), ru = put("ru.jw", letter(kRussian, "CP866"));
    // Each document of a batch gets its own, in a worker process.
    EXPECT_EQ(run("-j 2 -t text -o '" + (dir / "out").string() + "/' '" + da.string() + "' '" + ru.string() + "'"), "");
    auto text = [&](const char *name) {
        std::ifstream in(dir / "out" / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(text("da.txt"), std::string(kDanish) + "\n");
    EXPECT_EQ(text("ru.txt"), std::string(kRussian) + "\n");
    // An explicit -e wins, also when it reads the text wrong.
    EXPECT_EQ(run("-e CP437 -t text '" + da.string() + "'"), decode(encode(kDanish, "CP865"), "CP437") + "\n");

    nlohmann::json j = nlohmann::json::parse(run("-t json '" + ru.string() + "'"));
    EXPECT_EQ(j["encoding"], "CP866");
    EXPECT_EQ(j["encodingChoice"]["basis"], "inferred");
    EXPECT_EQ(j["encodingChoice"]["language"], "ru");
    EXPECT_GT(j["encodingChoice"]["confidence"].get<double>(), 0.9);
    j = nlohmann::json::parse(run("-e CP866 -t json '" + ru.string() + "'"));
    EXPECT_EQ(j["encodingChoice"]["basis"], "given");

    std::string info = run("--info '" + ru.string() + "'");
    EXPECT_NE(info.find("Code page:         CP866 (inferred, confidence 1.00, Russian letters)"), std::string::npos) << info;
    info = run("--info -e CP855 '" + ru.string() + "'");
    EXPECT_NE(info.find("Code page:         CP855 (given)"), std::string::npos) << info;
}

TEST_F(AutoCli, SamplesTheTextThroughTheFilter) {
    // The bytes the sample holds are the text's, with a space for each break.
    nlohmann::json d = {{"encoding", "CP866"},
                        {"paragraphs", {{{"content", {{{"text", "Один"}}}}}, {{"content", {{{"text", "два"}}}}}}}};
    fs::path p = put("two.jw", jwwriter::write(jwwriter::fromJson(d.dump())));
    Module m(JW_MODULE_PATH);
    std::unique_ptr<HostFile> f = openHostFile(p.string());
    ASSERT_TRUE(f);
    EXPECT_EQ(sampleDocumentText(m, *f), encode("Один два", "CP866"));
    EXPECT_EQ(sampleDocumentText(m, *f, 3), encode("Оди", "CP866")) << "stops at the limit";
    EXPECT_EQ(inferDocumentCodePage(m, *f).name, "CP866");
}

}  // namespace
