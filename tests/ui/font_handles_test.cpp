/*
 * Checks how a font is found, handed out as a handle and closed again, both through the engine's
 * functions and through the script methods (VGM_...). Tests that depend on the engine directory
 * first call EngineWithFonts, which points it at a folder of their own and drops the default font
 * chosen so far. Script methods run through Call objects: arguments are added in order, Run gives
 * the result, and Out reads an argument back by its index. Where a method is expected to give no
 * result, Run is compared with Call::kUntouched. Handles travel as integers, so AsFace turns them
 * back into pointers.
 */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/font_fixtures.h"
#include "tests/ui/method_call_fixture.h"
#include "text/text.h"
#include "ui/detail/font_internal.h"
#include "ui/ui.h"

using namespace zav;
using fx::Call;

namespace {


// A plain cast without a check: dereference the result only after the test has established that it
// is an open handle.
ui_font_face* AsFace(int64_t v) { return reinterpret_cast<ui_font_face*>(v); }

// An engine folder of its own with the given files in its Fonts folder
// (each a copy of the basic font), made the engine directory.
std::string EngineWithFonts(const std::string& name, const std::vector<std::string>& fonts) {
  // The trailing slash matters, since "Fonts" and the file names are appended directly.
  const std::string dir = fx::TempDir() + name + "/";
  std::filesystem::create_directories(dir + "Fonts");
  for (const std::string& f : fonts) {
    std::filesystem::copy_file(fx::BasicFontFile(), dir + "Fonts/" + f,
                               std::filesystem::copy_options::overwrite_existing);
  }
  SetExeDir(dir.c_str());
  // The choice of a default font sticks once made, even when nothing was found. Without this reset
  // a test would see the font, or the failure, of an earlier test in the same process.
  ui_detail::ResetDefaultFontForTest();
  return dir;
}

// Takes null as well, so that a failed open shows up as a mismatch of paths instead of a crash.
std::string PathOf(const ui_font_face* f) { return f != nullptr ? f->loaded->path : "(none)"; }

}  // namespace

TEST(FontNames, RanksAndTheFontExtension) {
  struct Rank {
    const char* name;
    int rank;
  };
  // Ranks depend on case: "Regular.ztf" has rank 1 and "regular.ztf" rank 0.
  // "RobotoMono-Regular.ztf" stays at 0 although "A-Regular.ztf" gets 1.
  for (const Rank r : {Rank{"Roboto-Regular.ztf", 3}, Rank{"NotoSans-Regular.ztf", 2},
                       Rank{"A-Regular.ztf", 1}, Rank{"Regular.ztf", 1},
                       Rank{"RobotoMono-Regular.ztf", 0}, Rank{"regular.ztf", 0},
                       Rank{"Roboto.ztf", 0}, Rank{"roboto-regular.ztf", 0}}) {
    EXPECT_EQ(ui_font_rank_name(r.name), r.rank) << r.name;
  }
  struct Pack {
    const char* name;
    int accepted;
  };
  // The extension matches in either case, but something must stand before the dot: ".ztf" alone is
  // refused.
  for (const Pack p : {Pack{"Sans.ZTF", 1}, Pack{"a.ztf", 1}, Pack{".ztf", 0}, Pack{"Sans.ztt", 0},
                       Pack{"Sans_ztf", 0}, Pack{"Sans.zTf", 1}, Pack{"ztf", 0}}) {
    EXPECT_EQ(ui_font_is_pack_name(p.name), p.accepted) << p.name;
  }
}

TEST(FontFolder, TheBestRankWinsThenTheFirstName) {
  char path[kUiFontPathBuffer];
  struct Case {
    const char* folder;
    std::vector<std::string> files;
    const char* best;
  };
  // In rank-a both Regular files have rank 1, so A comes before B, whatever order they were
  // created in. In rank-b all names share rank 0, "RobotoMono-Regular.ztf" included, and
  // "Mono.ztf" is first by name. In rank-d "notes.txt" would sort behind "Sans.ZTF" in byte order
  // anyway, but it is no font name at all.
  const Case cases[] = {
      {"rank-a", {"B-Regular.ztf", "A-Regular.ztf", "Zed.ztf"}, "A-Regular.ztf"},
      {"rank-b", {"RobotoMono-Regular.ztf", "Mono.ztf", "Other.ZTF"}, "Mono.ztf"},
      {"rank-c", {"A-Regular.ztf", "NotoSans-Regular.ztf", "Roboto-Regular.ztf"}, "Roboto-Regular.ztf"},
      {"rank-d", {"notes.txt", "Sans.ZTF"}, "Sans.ZTF"},
  };
  for (const Case& c : cases) {
    const std::string dir = EngineWithFonts(c.folder, c.files);
    ASSERT_EQ(ui_font_find_in_folder(path), 1) << c.folder;
    EXPECT_EQ(std::string(path), dir + "Fonts/" + c.best);
  }
  // An empty Fonts folder, a missing engine folder and a directory name of 1030 characters each
  // give 0.
  EngineWithFonts("rank-none", {});
  EXPECT_EQ(ui_font_find_in_folder(path), 0);
  SetExeDir((fx::TempDir() + "no-such-engine/").c_str());
  EXPECT_EQ(ui_font_find_in_folder(path), 0);
  const std::string long_dir(1030, 'd');
  SetExeDir(long_dir.c_str());
  EXPECT_EQ(ui_font_find_in_folder(path), 0);
}

TEST(DefaultFont, RobotoBesideTheEngineServesQuietly) {
  // Zeta-Regular.ztf has the higher rank (1 against 0), yet Roboto.ztf is served: it is tried by
  // its name before the folder is ranked.
  const std::string dir = EngineWithFonts("roboto", {"Roboto.ztf", "Zeta-Regular.ztf"});
  ui_font_face* d = nullptr;
  EXPECT_EQ(fx::StderrOf([&] { d = ui_font_default(); }), "");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(PathOf(d), dir + "Fonts/Roboto.ztf");
  EXPECT_EQ(d->size, 20);
  EXPECT_EQ(ui_font_default(), d);

  // A name that cannot be opened gets Roboto.ztf at the asked size.
  Call call;
  call.Str("missing.ztf").Int(15);
  int64_t h = 0;
  const std::string err = fx::StderrOf([&] { h = call.Run(VGM_GetFontHandle); });
  EXPECT_EQ(err, "ui_font: ZTF file couldn't be opened: missing.ztf\n");
  ASSERT_NE(h, 0);
  EXPECT_EQ(PathOf(AsFace(h)), dir + "Fonts/Roboto.ztf");
  EXPECT_EQ(AsFace(h)->size, 15);
  EXPECT_NE(AsFace(h), d);
  Call close;
  close.Int(static_cast<uint64_t>(h));
  EXPECT_EQ(close.Run(VGM_CloseFontHandle), 0);
}

TEST(DefaultFont, WithoutRobotoTheBestOfTheFolderServesWithOneNotice) {
  const std::string dir = EngineWithFonts("zeta", {"Arial-Bold.ztf", "Zeta-Regular.ztf"});
  const std::string zeta = dir + "Fonts/Zeta-Regular.ztf";
  // Concurrent first requests search once and agree.
  std::vector<ui_font_face*> got(4);
  const std::string err = fx::StderrOf([&] {
    // A starting gate: each thread counts down from 4 and spins until the count is 0, so the four
    // first requests overlap as closely as possible.
    std::atomic<int> waiting{4};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        waiting.fetch_sub(1);
        while (waiting.load() != 0) {
        }
        got[t] = ui_font_default();
      });
    }
    for (std::thread& t : threads) t.join();
  });
  // The exact text proves a single search: a second one would repeat the failed open of Roboto.ztf
  // or the notice.
  const std::string no_roboto =
      "ui_font: ZTF file couldn't be opened: " + dir + "Fonts/Roboto.ztf\n";
  EXPECT_EQ(err, no_roboto + "ui_font: default Roboto.ztf not found, using the bundled font " +
                     zeta + "\n");
  ASSERT_NE(got[0], nullptr);
  for (ui_font_face* f : got) EXPECT_EQ(f, got[0]);
  EXPECT_EQ(PathOf(got[0]), zeta);
  EXPECT_EQ(got[0]->size, 20);
  // The substitute of a failed open comes from the same folder, without a
  // second notice.
  ui_font_face* sub = nullptr;
  // A null face asks for a substitute. Roboto.ztf is tried again and fails with its message, but
  // the notice stays away.
  EXPECT_EQ(fx::StderrOf([&] { sub = ui_font_open_or_default(nullptr, 30, 0.0); }), no_roboto);
  EXPECT_EQ(PathOf(sub), zeta);
  EXPECT_EQ(sub->size, 30);
  ui_font_close(sub);
  // A face that is not null comes back as it is, and the size of 30 is not applied to it.
  ui_font_face given{};
  EXPECT_EQ(ui_font_open_or_default(&given, 30, 0.0), &given);
}

TEST(DefaultFont, NoFontAnywhereGivesNoHandle) {
  EngineWithFonts("empty", {});
  EXPECT_EQ(ui_font_default(), nullptr);
  Call call;
  call.Str("missing.ztf").Int(12);
  fx::StderrOf([&] { EXPECT_EQ(call.Run(VGM_GetFontHandle), 0); });
  // The search is not repeated when fonts appear later.
  std::filesystem::copy_file(fx::BasicFontFile(), fx::TempDir() + "empty/Fonts/Roboto.ztf");
  EXPECT_EQ(ui_font_default(), nullptr);
  // With neither a current font nor a default one, the height is 0.
  vgm_state state{};
  Call height(&state);
  EXPECT_EQ(height.Run(VGM_GetCurFontHeight), 0);
}

TEST(FontMethods, OpeningByNameAndByExactSize) {
  EngineWithFonts("methods-open", {"Roboto.ztf"});
  const std::string basic = fx::BasicFontFile();
  {
    // An empty or absent name gives 0 at once. It differs from a name that fails to open, which is
    // replaced by the default font and reported.
    Call empty;
    empty.Str("").Int(12);
    EXPECT_EQ(fx::StderrOf([&] { EXPECT_EQ(empty.Run(VGM_GetFontHandle), 0); }), "");
    EXPECT_EQ(ui_detail::DefaultFontIfChosen(), nullptr);  // no fallback was tried
    Call absent;
    absent.NoStr().Int(12);
    EXPECT_EQ(absent.Run(VGM_GetFontHandle), 0);
  }
  Call open;
  // The 7 in the high half must be ignored, leaving size 14. With no em size asked for, the em is
  // one less than the size: 13.
  open.Str(basic).Int((uint64_t{7} << 32) | 14);  // the size is the low 32 bits
  ui_font_face* h = AsFace(open.Run(VGM_GetFontHandle));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(PathOf(h), basic);
  EXPECT_EQ(h->size, 14);
  EXPECT_EQ(h->em_size, 13.0);

  struct Exact {
    double size;
    int64_t pixels;
    double em;
  };
  // The pixel size is a whole number while the em keeps the fraction: 12.5 gives 13 pixels and an
  // em of 12.5 - 1 = 11.5. Zero pixels marks a size that must be refused: below 2, negative or far
  // too large.
  for (const Exact e : {Exact{1.99, 0, 0}, Exact{-5, 0, 0}, Exact{12.5, 13, 11.5},
                        Exact{2.0, 2, 1.0}, Exact{1e300, 0, 0}}) {
    Call exact;
    exact.Str(basic).Dbl(e.size);
    ui_font_face* f = AsFace(exact.Run(VGM_GetFontHandleExact));
    if (e.pixels == 0) {
      EXPECT_EQ(f, nullptr) << e.size;
      continue;
    }
    ASSERT_NE(f, nullptr) << e.size;
    EXPECT_EQ(f->size, e.pixels);
    EXPECT_EQ(f->em_size, e.em);
    ui_font_close(f);
  }
  Call empty_exact;
  empty_exact.Str("").Dbl(12.5);
  EXPECT_EQ(empty_exact.Run(VGM_GetFontHandleExact), 0);
  ui_font_close(h);
}

TEST(FontMethods, PerHandleSettings) {
  EngineWithFonts("methods-settings", {});
  ui_font_face* h = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(h, nullptr);
  const uint64_t hw = reinterpret_cast<uint64_t>(h);
  vgm_state state{};

  Call cur(&state);
  cur.Int(hw);
  EXPECT_EQ(cur.Run(VGM_SetCurFont), static_cast<int64_t>(Call::kUntouched));
  EXPECT_EQ(state.font, h);
  Call height(&state);
  EXPECT_EQ(height.Run(VGM_GetCurFontHeight), fx::kBasicSize);

  Call fixed;
  fixed.Int(hw).Int(1);
  fixed.Run(VGM_SetFixedWidth);
  EXPECT_EQ(h->fixed_width, 7);  // the widest ASCII glyph
  Call fixed2;
  fixed2.Int(hw).Int(2);
  fixed2.Run(VGM_SetFixedWidth);
  EXPECT_EQ(h->fixed_width, 0);

  Call size;
  size.Int(hw).Int(0).Int(0);
  // Set by hand to show that the second output is the handle's fixed width, not a measured one.
  h->fixed_width = 9;
  EXPECT_EQ(size.Run(VGM_GetFontSize), static_cast<int64_t>(Call::kUntouched));
  EXPECT_EQ(size.Out(1), static_cast<uint64_t>(fx::kBasicSize));
  EXPECT_EQ(size.Out(2), 9u);
  Call size0;
  // Handle 0 leaves the outputs as the caller set them.
  size0.Int(0).Int(77).Int(78);
  size0.Run(VGM_GetFontSize);
  EXPECT_EQ(size0.Out(1), 77u);

  struct Mono {
    int64_t fixed_before;
    int64_t result;
  };
  // The result is the larger of the width already set and the widest ASCII glyph (7): 0 and 3 rise
  // to 7, while 20 stays.
  for (const Mono m : {Mono{0, 7}, Mono{20, 20}, Mono{3, 7}}) {
    h->fixed_width = m.fixed_before;
    Call mono;
    mono.Int(hw);
    EXPECT_EQ(mono.Run(VGM_SetMonoWidth), m.result) << m.fixed_before;
    EXPECT_EQ(h->fixed_width, m.result);
  }
  Call mono0;
  mono0.Int(0);
  EXPECT_EQ(mono0.Run(VGM_SetMonoWidth), 0);

  Call colours;
  colours.Int(hw).Int(5);
  EXPECT_EQ(colours.Run(VGM_DisableFontColors), 0);
  EXPECT_EQ(h->colour_switch, 5);
  h->symbol_table = 99;
  Call symbols;
  symbols.Int(hw);
  EXPECT_EQ(symbols.Run(VGM_ClearSpSymbols), static_cast<int64_t>(Call::kUntouched));
  EXPECT_EQ(h->symbol_table, 0u);

  // Handle 0 clears the current font, whereas an integer that is no handle leaves it in place.
  Call none(&state);
  none.Int(0);
  none.Run(VGM_SetCurFont);
  EXPECT_EQ(state.font, nullptr);
  EXPECT_EQ(height.Run(VGM_GetCurFontHeight), 0);
  ui_font_close(h);
}

// Handles from scripts are integers: only those that an open returned and
// nobody has closed are used.
TEST(FontMethods, IntegersThatAreNoOpenHandleChangeNothing) {
  EngineWithFonts("methods-bogus", {});
  ui_font_face* h = ui_font_open(fx::BasicFontFile().c_str(), fx::kBasicSize, 0, 400, 0, 5);
  ASSERT_NE(h, nullptr);
  // Its contents equal those of the real handle, so only the address can tell them apart.
  ui_font_face lookalike = *h;  // a copy of a handle is not a handle
  const uint64_t fake = reinterpret_cast<uint64_t>(&lookalike);
  // One address of readable memory and two integers that point at no face: a method that
  // dereferenced before checking could crash on the latter.
  for (uint64_t bogus : {fake, uint64_t{12345}, ~uint64_t{0}}) {
    vgm_state state{};
    state.font = h;
    Call cur(&state);
    cur.Int(bogus);
    cur.Run(VGM_SetCurFont);
    EXPECT_EQ(state.font, h);
    Call fixed;
    fixed.Int(bogus).Int(1);
    fixed.Run(VGM_SetFixedWidth);
    Call mono;
    mono.Int(bogus);
    EXPECT_EQ(mono.Run(VGM_SetMonoWidth), 0);
    Call size;
    size.Int(bogus).Int(1).Int(2);
    size.Run(VGM_GetFontSize);
    EXPECT_EQ(size.Out(1), 1u);
    Call colours;
    colours.Int(bogus).Int(3);
    colours.Run(VGM_DisableFontColors);
    Call close;
    close.Int(bogus);
    EXPECT_EQ(close.Run(VGM_CloseFontHandle), 0);
  }
  // The copy would show a write made through the bogus handle, since its memory is valid.
  EXPECT_EQ(lookalike.fixed_width, 0);
  EXPECT_EQ(lookalike.colour_switch, 0);
  EXPECT_TRUE(ui_font_is_handle(h));

  // A closed handle is no handle: a second close and later uses do nothing.
  vgm_state state{};
  // The state keeps its pointer after the close, so the height method has to check the handle
  // before reading from it.
  state.font = h;
  Call close;
  close.Int(reinterpret_cast<uint64_t>(h));
  close.Run(VGM_CloseFontHandle);
  EXPECT_FALSE(ui_font_is_handle(h));
  close.Run(VGM_CloseFontHandle);
  Call height(&state);
  EXPECT_EQ(height.Run(VGM_GetCurFontHeight), 0);
}

TEST(FontMethods, TheDefaultFontIsNeverFreed) {
  EngineWithFonts("methods-default", {"Roboto.ztf"});
  ui_font_face* d = ui_font_default();
  ASSERT_NE(d, nullptr);
  // With no font left to substitute, a failed open hands the default font
  // out as the script's own handle; closing it leaves it open for everyone.
  const std::string empty = fx::TempDir() + "methods-default-empty/";
  std::filesystem::create_directories(empty + "Fonts");
  // The directory is switched without EngineWithFonts on purpose: its reset would drop the default
  // font that has to stay chosen here.
  SetExeDir(empty.c_str());
  Call open;
  open.Str("missing.ztf").Int(12);
  int64_t h = 0;
  fx::StderrOf([&] { h = open.Run(VGM_GetFontHandle); });
  EXPECT_EQ(AsFace(h), d);
  Call close;
  close.Int(static_cast<uint64_t>(h));
  close.Run(VGM_CloseFontHandle);
  // The engine's own close must spare the default font too, not just the script method.
  ui_font_close(d);
  EXPECT_TRUE(ui_font_is_handle(d));
  EXPECT_EQ(ui_font_default(), d);
  vgm_state state{};
  state.font = d;
  Call height(&state);
  EXPECT_EQ(height.Run(VGM_GetCurFontHeight), 20);
  // Size 20 means em 19, so one font unit is 1.9 pixels. Each advance is 6 units, 11.4 pixels,
  // together 22.8; the kerning of -2 units is -3.8, rounded to -4. That leaves 18.8, reported as
  // 19.
  EXPECT_EQ(ui_font_text_width(d, "AV", 2), 19);  // at em 19: 23 of advances, kerned by -4
}

TEST(FontMethods, FallbackChainsNeverLeadBackToTheHandle) {
  EngineWithFonts("methods-chain", {});
  const std::string path = fx::BasicFontFile();
  ui_font_face* a = ui_font_open(path.c_str(), 11, 0, 400, 0, 5);
  ui_font_face* b = ui_font_open(path.c_str(), 11, 0, 400, 0, 5);
  ui_font_face* c = ui_font_open(path.c_str(), 11, 0, 400, 0, 5);
  ASSERT_TRUE(a && b && c);
  // Takes any pointer, so that a null and a copy of a face go the same way as real handles.
  auto link = [](ui_font_face* from, const void* to) {
    Call call;
    call.Ptr(from).Ptr(to);
    EXPECT_EQ(call.Run(VGM_SetBkpFont), static_cast<int64_t>(Call::kUntouched));
  };
  link(a, b);
  EXPECT_EQ(a->fallback, b);
  link(b, a);  // b -> a -> b
  EXPECT_EQ(b->fallback, nullptr);
  // A refused link keeps the fallback set before: a still leads to b.
  link(a, a);
  EXPECT_EQ(a->fallback, b);
  link(c, a);  // c -> a -> b
  EXPECT_EQ(c->fallback, a);
  // The loop closes only at the third step, so the whole chain has to be followed, not just the
  // new fallback's own link.
  link(b, c);  // b -> c -> a -> b
  EXPECT_EQ(b->fallback, nullptr);
  ui_font_face lookalike = *b;
  link(b, &lookalike);  // not a handle
  EXPECT_EQ(b->fallback, nullptr);
  // Null is no refused link: it removes the fallback.
  link(a, nullptr);
  EXPECT_EQ(a->fallback, nullptr);
  // Restores c -> a -> b, so that the closes below take the chain apart from its end.
  link(a, b);

  // Closing a fallback takes it out of every chain.
  ui_font_close(b);
  // Otherwise a would keep a pointer to a closed face. Only the link to b goes; c still leads to
  // a.
  EXPECT_EQ(a->fallback, nullptr);
  EXPECT_EQ(c->fallback, a);
  ui_font_close(a);
  EXPECT_EQ(c->fallback, nullptr);
  ui_font_close(c);
}
