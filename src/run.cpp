// run.cpp - the run sequence: the command line, the memory blocks, the picture opened and
// scanned, the board started, the bands decoded, the key. Every way out goes through
// finish(), which writes the console message, gives back what the run holds (board, file,
// blocks) and then writes the English line, always in that order. A C++ exception that
// reaches the run (an allocation or a thread the system refuses) ends it as a memory
// shortage through the same way out.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

#include "board/board.hpp"
#include "diag.hpp"
#include "driver.hpp"
#include "moxi.hpp"
#include "msg.hpp"
#include "platform/console.hpp"
#include "platform/errline.hpp"
#include "platform/file.hpp"
#include "platform/key.hpp"
#include "platform/mem.hpp"
#include "platform/signals.hpp"
#include "state.hpp"

namespace {

// What the run holds, given back by finish.
struct run_state {
    std::string name;        // the file name as given, for the line on standard error
    bool pct = false;        // the name opened ends in .pic: selects the PICT messages
    bool blocks = false;     // vbuf, cbuf and wbuf are reserved
    bool file = false;       // handle is open
    bool board = false;      // the board was asked for (GAcrtSel and GAterm undo any part)
    int band = 0;            // the band being decoded (0: the first)
};

// The console's message for a way out.
enum class msg : u8 { none, usage, param, nomem, open, pict, nogainit, band };
// What goes to standard error.
enum class english : u8 { none, reason, usage, version };

struct ending {
    int status;
    msg m = msg::none;
    english say = english::reason;
    s16 val = 1;             // msg::band: the failing result code
    bool shown = false;      // every band shown: the status is decided once the board has
                             // written what it keeps (0, or 1 when that was lost)
};

void con_num(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%d", v);
    con_text(b);
}

// Prints the numbered read message (ﾌｧｲﾙを読み込めません。n).
void read_msg(int n) {
    con_text(m_read);
    con_num(n);
    con_text("\n");
}

void band_message(s16 val, bool first, bool pct) {
    switch (val) {
        case 0:
            if (!first) read_msg(4);
            else if (pct) con_line(m_notjpeg);
            else read_msg(2);
            break;
        case -1: read_msg(first ? 3 : 5); break;
        case -2: con_line(first && pct ? m_notjpeg : m_param_img); break;
        case -3: con_line(m_expand); break;
        default: con_line(m_size); break;
    }
}

void console_message(const run_state& r, const ending& e) {
    switch (e.m) {
        case msg::none: break;
        case msg::usage: usage(); break;
        case msg::param: con_line(m_param); break;
        case msg::nomem: con_text(m_nomem); break;
        case msg::open: con_line(m_open1); break;
        case msg::pict: {
            int n = diag_r.kind == d_pict_read ? int(diag_r.a) : 8;
            if (n == 6) con_line(m_open6);
            else read_msg(n);
            break;
        }
        case msg::nogainit: con_line(m_nogainit); break;
        case msg::band: band_message(e.val, r.band == 0, r.pct); break;
    }
}

void release_blocks() {
    m_free(vbuf);
    m_free(cbuf);
    m_free(wbuf);
    vbuf = cbuf = nullptr;
    wbuf = nullptr;
}

// Gives back what the run holds: the display, the file, the blocks.
void release(run_state& r) {
    if (r.board) {
        GAcrtSel(0);
        GAterm(0);
        r.board = false;
    }
    if (r.file) {
        f_close(handle);
        r.file = false;
    }
    if (r.blocks) {
        release_blocks();
        r.blocks = false;
    }
}

// The English reason for the way out, made while the file and the decoder state are there.
// No display driver: the board words its own reason.
std::string reason_for(const run_state& r, const ending& e) {
    if (diag_r.kind == d_no_driver) return board_failure();
    u8 head[16];
    int n = e.val == 0 && r.file ? file_head(head, sizeof head) : 0;
    return diag_reason(e.m == msg::band ? e.val : s16(e.status), r.band, head, n);
}

// The one place where the final English words of a run reach the user.
void tell(const run_state& r, english say, const std::string& why) {
    switch (say) {
        case english::none: break;
        // "": the driver has written its own line (save: names a file it cannot make).
        case english::reason: if (!why.empty()) err_say(r.name, why); break;
        case english::usage: err_block(usage_english()); break;
        case english::version: err_block(version_english()); break;
    }
}

// The one way out: the console's message, what the run holds given back, the English line.
int finish(run_state& r, const ending& e) {
    console_message(r, e);
    std::string why = e.say == english::reason ? reason_for(r, e) : "";
    release(r);
    tell(r, e.say, why);
    if (e.shown) return board_output_was_lost() ? 1 : 0;
    return e.status;
}

bool reserve_blocks(run_state& r) {
    u32 sizes[3] = {memsize ? 196608u : 61440u, cbuf_size, memsize ? 131072u : 40960u};
    vbuf = static_cast<u8*>(m_alloc(sizes[0]));
    if (vbuf) cbuf = static_cast<u8*>(m_alloc(sizes[1]));
    if (cbuf) wbuf = static_cast<u16*>(m_alloc(sizes[2]));
    r.blocks = true;   // what was had is released on the way out
    if (wbuf) return true;
    diag(1, d_nomem, !vbuf ? sizes[0] : !cbuf ? sizes[1] : sizes[2], nomem_block);
    return false;
}

// Starts the board: 1 when it runs, -2 when no resident driver is there.
int ginit(run_state& r) {
    r.board = true;
    if (GAinit(ga_find) != 0) return -2;
    GAinit(ga_640x480);
    GAclrScreen();
    GAcrtSel(1);
    return 1;
}

// Every band: the first, then for a PICT picture the next ones while the bands' heights
// do not yet make the total. The result of the last decode.
s16 bands(run_state& r, int got) {
    ap = 0xffff;
    ypos = 0;
    // An empty file holds no picture: the end of the file met before any stream.
    s16 val = got == 0 ? s16(0) : decode();
    if (val < 1 || ma <= 0) return val;
    ma = s16(ma - s16(ysize));
    while (ma > 0) {
        if (ap != 0xffff) ap = u16(ap - 1);
        ++r.band;
        val = decode();
        if (val < 1) return val;
        ma = s16(ma - s16(ysize));
    }
    return 1;
}

// The file opened: its name printed, the PICT scan, the total height printed.
bool scan_picture(run_state& r) {
    con_text(m_fname);
    con_raw(fname, std::strlen(fname));
    con_text("\n");
    r.pct = names_pict(fname);
    int m = mac();
    if (m == mac_failed) return false;
    ma = tysize = s16(m);
    if (ma > 0) {
        con_text(m_total);
        con_num(ma);
        con_text(" \n");
    }
    return true;
}

int run(run_state& r, int argc, char** argv) {
    mode = 1;
    memsize = 1;
    std::memset(fnamei, 0, sizeof fnamei);
    diag_clear();
    banner_lines();
    cmdline c = parse_args(argc, argv);
    if (c.what == ask::usage)
        return finish(r, {-2, msg::usage, c.help == help_kind::usage ? english::usage : english::none});
    if (c.what == ask::params) {
        r.name = c.bad ? c.bad : "";   // the option refused, or none for too many
        return finish(r, {-2, msg::param});
    }
    r.name = fnamei;
    if (!reserve_blocks(r)) return finish(r, {1, msg::nomem});
    bool from_stdin = false;
    opened o = open_picture(c.too_long, &from_stdin);
    if (o == opened::no_memory) return finish(r, {1, msg::nomem});
    if (o == opened::failed) {
        english say = c.help == help_kind::usage     ? english::usage
                      : c.help == help_kind::version ? english::version
                                                     : english::reason;
        return finish(r, {-2, msg::open, say});
    }
    r.file = true;
    if (!scan_picture(r)) return finish(r, {1, msg::pict});
    board_set_title(from_stdin ? "standard input" : fnamei);
    if (ginit(r) == -2) {
        // A driver that could not have the memory it draws with says so as a shortage.
        if (std::size_t n = board_memory_wanted()) {
            diag(1, d_nomem, u32(n), nomem_block);
            return finish(r, {1, msg::nomem});
        }
        diag(-2, d_no_driver);
        return finish(r, {-2, msg::nogainit});
    }
    int got = fill_cbuf();
    if (got < 0) {
        diag(-1, d_first_read, u32(f_errno() ? f_errno() : EIO));
        return finish(r, {-1});
    }
    s16 val = bands(r, got);
    if (val < 1) return finish(r, {1, msg::band, english::reason, val});
    con_flush();
    board_wait_key();
    // Every band shown: the one status that tells success from failure, unless the driver
    // could not write the picture it keeps.
    return finish(r, {0, msg::none, english::none, 1, true});
}

}  // namespace

int moxi_main(int argc, char** argv) {
    run_state r;
    try {
        return run(r, argc, argv);
    } catch (const std::bad_alloc&) {
        diag_clear();
        diag(1, d_thrown, thrown_alloc);
    } catch (const std::system_error& e) {
        diag_clear();
        diag(1, d_thrown, thrown_system, u32(e.code().value()));
    } catch (...) {
        diag_clear();
        diag(1, d_thrown, thrown_other);
    }
    if (r.name.empty()) r.name = fnamei;   // thrown before the run took the name
    return finish(r, {1, msg::nomem});
}

void reset_run() {
    reset_program_state();
    diag_clear();
    board_reset();
    f_reset();
    key_reset();
    sig_reset();
}
