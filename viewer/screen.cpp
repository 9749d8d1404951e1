// The ncurses screen: the text rows, the status line, the search prompt, and
// the keys. Everything about the document and its layout is the View's.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include "screen.h"

#include <curses.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <string>

#include "names.h"
#include "view.h"

namespace jwview {

namespace {

// Below either of these two sizes tooSmall() holds and draw() shows a notice instead of the text.
// That notice spells out 20x5 itself, so it has to change together with these numbers.
constexpr int kMinColumns = 20;
constexpr int kMinRows = 5;
constexpr int kPollMs = 200;  // how often the key loop looks at the signal flag
constexpr const char *kKeys = "q quit  space/b screen  j/k line  g/G ends  N% go  / ? search  n/N next";

// Zero means no signal yet. The handler only stores the number; the key loop, the prompt and the
// progress callback look at it and unwind normally, so that run() can restore the terminal.
volatile std::sig_atomic_t gSignal = 0;

void onSignal(int sig) { gSignal = sig; }

void installSignals() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked read of a key returns
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

// mbrtowc decodes by the current locale, so the result is right only when a UTF-8 locale is in
// force.
std::wstring widen(const std::string &utf8) {
    std::wstring w;
    std::mbstate_t st{};
    const char *p = utf8.data();
    const char *end = p + utf8.size();
    while (p < end) {
        wchar_t c;
        size_t n = std::mbrtowc(&c, p, static_cast<size_t>(end - p), &st);
        // An invalid or cut-off sequence gives one '?' for its first byte. The state must be
        // reset, as it is unusable after an error, and decoding resumes at the very next byte.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            w.push_back(L'?');
            st = std::mbstate_t{};
            ++p;
            continue;
        }
        // mbrtowc returns 0 for a NUL character; without a step of one byte the loop would never
        // move on.
        if (n == 0) n = 1;
        w.push_back(c);
        p += n;
    }
    return w;
}

// A file name for the status line: bytes that are not UTF-8 (a DOS name in CP437) and
// control characters as \xNN, so that the terminal shows every byte and obeys none.
std::string shownName(const std::string &name) {
    std::string out;
    for (char ch : jwhost::utf8Name(name)) {
        // Where char is signed, the bytes of a multi-byte character would be negative and fail the
        // test against 0x20. As unsigned they pass through unchanged, while an escape byte becomes
        // the four characters \x1B.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(ch);
            continue;
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out;
}

// Owns the curses session and the View. The document is held by reference and must outlive this
// object. Key handlers change the View or message_, and draw() then rebuilds the picture from
// them.
class Screen {
public:
    Screen(Document &doc, const std::string &name, const std::string &codePage)
        : doc_(doc), name_(shownName(name)), codePage_(codePage), view_(doc, 80, 23) {}

    int run() {
        FILE *in = stdin;
        FILE *tty = nullptr;
        // With standard input piped or redirected, the keys come from the controlling terminal; if
        // that cannot be opened, stdin is tried all the same.
        if (!isatty(STDIN_FILENO)) {
            tty = std::fopen("/dev/tty", "r");
            if (tty) in = tty;
        }
        // newterm reports failure by returning null, where initscr would end the program, so the
        // error can be printed and returned as status 1.
        SCREEN *scr = newterm(nullptr, stdout, in);
        if (!scr) {
            std::fprintf(stderr, "jwview: cannot use the terminal (TERM=%s)\n", getenv("TERM") ? getenv("TERM") : "");
            if (tty) std::fclose(tty);
            return 1;
        }
        // This has to follow newterm, which sets curses' own handlers for some of these signals;
        // installed earlier, ours could be replaced.
        installSignals();
        cbreak();
        noecho();
        // Enter now arrives as a carriage return instead of a newline; loop() and prompt() accept
        // both.
        nonl();
        keypad(stdscr, TRUE);
        curs_set(0);
        // getch gives up with ERR after this time, which lets loop() test gSignal even when no key
        // is pressed.
        timeout(kPollMs);
        view_.resize(COLS, LINES - 1);
        draw();
        int status = loop();
        // The terminal is restored before the screen is freed, and tty is closed last because the
        // screen reads its keys from it.
        endwin();
        delscreen(scr);
        if (tty) std::fclose(tty);
        return status;
    }

private:
    bool tooSmall() const { return COLS < kMinColumns || LINES < kMinRows; }

    int loop() {
        for (;;) {
            // The usual shell convention for death by signal: SIGTERM, number 15, gives status
            // 143.
            if (gSignal) return 128 + gSignal;
            int ch = getch();
            if (ch == ERR) continue;
            message_.clear();
            if (ch == KEY_RESIZE) {
                resize();
                continue;
            }
            if (tooSmall()) {
                if (ch == 'q' || ch == 'Q') return 0;
                continue;
            }
            if (ch >= '0' && ch <= '9') {
                // Typing 1 then 2 gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12. The count is held at
                // a thousand million however many digits follow.
                count_ = count_ * 10 + (ch - '0');
                if (count_ > 1000000000) count_ = 1000000000;
                hasCount_ = true;
                message_ = ":" + std::to_string(count_);
                // No refresh is needed here, as the next getch brings the changed window to the
                // terminal.
                drawStatus();
                continue;
            }
            size_t n = hasCount_ ? static_cast<size_t>(count_) : 0;
            // Kept apart from n so that a typed 0 differs from no number: 0j moves by 0, j alone
            // by 1. The count is cleared before the key is acted on, so it serves one key only.
            bool counted = hasCount_;
            count_ = 0;
            hasCount_ = false;
            size_t rows = static_cast<size_t>(view_.rows());
            switch (ch) {
            case 'q':
            case 'Q': return 0;
            case 'j':
            case 'e':
            case KEY_DOWN:
            case '\r':
            case '\n':
            case KEY_ENTER: view_.down(counted ? n : 1); break;
            case 'k':
            case 'y':
            case KEY_UP: view_.up(counted ? n : 1); break;
            case ' ':
            case 'f':
            case KEY_NPAGE: view_.down(counted ? n : rows); break;
            case 'b':
            case KEY_PPAGE: view_.up(counted ? n : rows); break;
            // Half a screen, rounded down and regardless of a typed count: 23 rows give 11.
            case 'd': view_.down(rows / 2); break;
            case 'u': view_.up(rows / 2); break;
            case 'g':
            case '<':
            case KEY_HOME: view_.top(); break;
            case 'G':
            case '>':
            case KEY_END:
                message_ = view_.end(progress("Reading to the end")) ? "" : "Stopped at the furthest point read";
                break;
            case '%':
            case 'p':
                message_ = view_.percent(counted ? static_cast<double>(n) : 0, progress("Reading"))
                               ? ""
                               : "Stopped at the furthest point read";
                break;
            case '/':
            case '?': search(ch == '/'); break;
            case 'n':
            case 'N': again(ch == 'n'); break;
            case 'h':
            case 'H': message_ = kKeys; break;
            case 12:  // Ctrl-L
                // Only marks the screen for a full repaint; the refresh in draw() below carries it
                // out.
                clearok(stdscr, TRUE);
                break;
            default: break;
            }
            // A resize seen by the progress callback is applied here, after the View's own call
            // has returned, and before draw() uses the new size.
            if (resizePending_) {
                resizePending_ = false;
                if (!tooSmall()) view_.resize(COLS, LINES - 1);
            }
            draw();
        }
    }

    void resize() {
        // While the terminal is too small the View keeps its last usable size, and draw() shows
        // the notice.
        if (!tooSmall()) view_.resize(COLS, LINES - 1);
        draw();
    }

    // A Progress that shows how far a long reading has come and stops it on any key.
    Progress progress(const std::string &what) {
        // Shared ownership keeps the time of the last update alive after progress() returns, and
        // common to all copies of the callback.
        auto last = std::make_shared<std::chrono::steady_clock::time_point>();
        return [this, what, last](double f) {
            // Returning false stops the reading; loop() then finds the signal at its next turn and
            // leaves.
            if (gSignal) return false;
            auto now = std::chrono::steady_clock::now();
            // The status line is redrawn at most once in 50 ms, so frequent calls do not spend
            // their time on output.
            if (now - *last > std::chrono::milliseconds(50)) {
                *last = now;
                message_ = what + "... " + std::to_string(static_cast<int>(std::floor(f * 100))) + "%  (any key stops)";
                drawStatus();
                refresh();
            }
            // The key check must not wait, or each call could hold up the reading by kPollMs. The
            // timeout is put back straight after, since the key loop depends on it.
            nodelay(stdscr, TRUE);
            int ch = getch();
            timeout(kPollMs);
            if (ch == ERR) return true;
            if (ch == KEY_RESIZE) {
                resizePending_ = true;  // the layout follows once the reading is over
                return true;
            }
            // The key that stops the reading is used up here and is not run as a command.
            return false;
        };
    }

    void search(bool forward) {
        std::u32string text;
        if (!prompt(forward ? "/" : "?", &text)) return;
        // Set even when the entry is empty, so a bare ? turns the direction of later n and N as
        // well.
        forward_ = forward;
        if (text.empty() && view_.pattern().empty()) return;
        report(view_.search(text, forward, false, progress("Searching")));
    }

    void again(bool same) {
        if (view_.pattern().empty()) {
            message_ = "No previous search";
            return;
        }
        // forward_ is left alone, so N goes against the last / or ? however often it is pressed.
        report(view_.search({}, same ? forward_ : !forward_, true, progress("Searching")));
    }

    // Any other result leaves the message empty, and the status line falls back to the key help.
    void report(View::Found f) {
        message_.clear();
        if (f == View::Found::No) message_ = "Pattern not found";
        if (f == View::Found::Stopped) message_ = "Search stopped";
    }

    // Reads a line on the status row; false when it was cancelled (Escape, or emptied with backspace).
    bool prompt(const char *lead, std::u32string *out) {
        std::wstring line;
        curs_set(1);
        for (;;) {
            move(LINES - 1, 0);
            clrtoeol();
            attrset(A_NORMAL);
            addstr(lead);
            addnwstr(line.c_str(), static_cast<int>(line.size()));
            refresh();
            wint_t c;
            int r = get_wch(&c);
            // Tested before ERR, so a signal ends the prompt within one poll. It returns as if
            // cancelled, and loop() then exits.
            if (gSignal) break;
            if (r == ERR) continue;
            if (r == KEY_CODE_YES) {
                if (c == KEY_RESIZE) {
                    // draw() paints over the status row, but the next turn of the loop writes the
                    // prompt and the typed text there again.
                    if (!tooSmall()) view_.resize(COLS, LINES - 1);
                    draw();
                    curs_set(1);
                } else if (c == KEY_BACKSPACE) {
                    if (line.empty()) break;
                    line.pop_back();
                } else if (c == KEY_ENTER) {
                    curs_set(0);
                    out->assign(line.begin(), line.end());
                    return true;
                }
                continue;
            }
            if (c == 27) break;
            if (c == L'\r' || c == L'\n') {
                curs_set(0);
                out->assign(line.begin(), line.end());
                return true;
            }
            // Some terminals send backspace as a plain DEL or Ctrl-H instead of KEY_BACKSPACE;
            // both are handled alike.
            if (c == 127 || c == 8) {
                if (line.empty()) break;
                line.pop_back();
                continue;
            }
            if (c >= 32) line.push_back(static_cast<wchar_t>(c));
        }
        curs_set(0);
        draw();
        return false;
    }

    void draw() {
        erase();
        if (tooSmall()) {
            std::string m = "Terminal too small for jwview (needs 20x5)";
            attrset(A_NORMAL);
            mvaddnstr(0, 0, m.c_str(), COLS);
            refresh();
            return;
        }
        std::vector<Row> rows = view_.screen();
        for (size_t y = 0; y < rows.size(); ++y) drawRow(static_cast<int>(y), rows[y]);
        // Rows past the end of the text are marked with a tilde, down to the row above the status
        // line.
        for (int y = static_cast<int>(rows.size()); y < LINES - 1; ++y) mvaddch(y, 0, '~');
        drawStatus();
        refresh();
    }

    void drawRow(int y, const Row &row) {
        move(y, 0);
        int x = 0;
        for (const Cell &c : row.line.cells) {
            if (x >= COLS) break;
            attr_t a = A_NORMAL;
            if (c.attrs & kBold) a |= A_BOLD;
            if (c.attrs & kUnderline) a |= A_UNDERLINE;
            if (c.attrs & kItalic) a |= A_ITALIC;
            if (c.attrs & (kField | kSuper | kSub)) a |= A_DIM;
            if (c.attrs & kMark) a |= A_DIM;
            // A match is a half-open range of item indexes: 3 to 6 reverses items 3, 4 and 5. All
            // cells of a field name share one item, so the name lights up as a whole.
            for (const auto &m : row.matches)
                if (c.item >= m.first && c.item < m.second) a |= A_REVERSE;
            // Room for the character, an optional combining stroke and the terminating zero that
            // setcchar needs.
            wchar_t w[3] = {static_cast<wchar_t>(c.ch), 0, 0};
            if (c.ch < 32) w[0] = L' ';
            if ((c.attrs & kStrike) && c.ch != U' ') w[1] = L'\u0336';  // a stroke through the character
            cchar_t cc;
            setcchar(&cc, w, a, 0, nullptr);
            mvadd_wch(y, x, &cc);
            ++x;
        }
    }

    void drawStatus() {
        // Leaves the notice of draw() untouched, as this is also called directly by the key loop
        // and the progress callback.
        if (tooSmall()) return;
        std::string s = name_ + "  page " + std::to_string(view_.page()) + "  ";
        if (view_.atEnd()) s += "(END)";
        // Short of the end, the figure stays below 100 %: the screen's last paragraph may be
        // the document's last, its end still below the screen.
        else s += std::to_string(std::min(99, static_cast<int>(std::floor(view_.fraction() * 100)))) + "%";
        s += "  " + codePage_;
        if (!doc_.failure().empty()) s += "  [" + doc_.failure() + "]";
        s += "  ";
        s += message_.empty() ? std::string(kKeys) : message_;
        // Cutting to the width is done on wide characters; cutting the UTF-8 bytes could split a
        // character.
        std::wstring w = widen(s);
        if (static_cast<int>(w.size()) > COLS) w.resize(static_cast<size_t>(COLS));
        move(LINES - 1, 0);
        clrtoeol();
        attrset(A_REVERSE);
        addnwstr(w.c_str(), static_cast<int>(w.size()));
        // Spaces carry the reverse video on to the right edge.
        for (int x = static_cast<int>(w.size()); x < COLS; ++x) addch(' ');
        attrset(A_NORMAL);
    }

    Document &doc_;
    std::string name_;
    std::string codePage_;  // the code page, as the status line shows it
    View view_;
    std::string message_;   // shown on the status line in place of the keys
    long count_ = 0;        // a number typed before a key
    bool hasCount_ = false;
    bool forward_ = true;   // the direction of the last search
    bool resizePending_ = false;  // the terminal was resized during a long reading
};

}  // namespace

// Returns 0 after q, 1 when the terminal cannot be used, and 128 plus the number after a signal.
int runScreen(Document &doc, const std::string &name, const std::string &codePage) {
    Screen s(doc, name, codePage);
    return s.run();
}

}  // namespace jwview
