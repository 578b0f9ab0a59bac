// The start-up at library load: which processes the module stays out of,
// what it installs in the others, and which notifications reach it.
#include "AppProcess.h"

#include <gtest/gtest.h>

using namespace filtertest;

namespace {

const std::vector<std::string> kLoadOnly { "inkwisp loadSettings" };
const std::vector<std::string> kLoadAndApply { "inkwisp loadSettings", "inkwisp on apply effect" };

struct GateCase {
    const char* name;
    // No value means the bundle has no display name, which keeps the module out; an empty string
    // is a name and lets it in.
    std::optional<std::string> displayName;
    bool active;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// place of its raw bytes.
void PrintTo(const GateCase& c, std::ostream* out) { *out << c.name; }

// A name keeps the module out when it contains either fragment, in whatever letter case: "THE
// INKWISPPANEL APP" contains inkwisppanel, while "inkwisp panel" does not, because the space
// breaks the fragment.
const GateCase kGateCases[] = {
    { "NoDisplayName", std::nullopt, false },
    { "AccessibilityServer", "AccessibilityUIServer", false },
    { "AccessibilityServerInSmallLetters", "my accessibilityuiserver host", false },
    { "PanelName", "InkWispPanel", false },
    { "PanelInCapitalsInside", "THE INKWISPPANEL APP", false },
    { "EmptyDisplayName", "", true },
    { "PanelBrokenBySpace", "inkwisp panel", true },
    { "AccessibilityBrokenBySpace", "Accessibility UIServer", true },
    { "OrdinaryApp", "Notes", true },
    // Display names outside ASCII: a fragment after an emoji, accented or
    // CJK letters is found wherever it stands; a fragment with a letter
    // that only looks like an ASCII one (dotless i) is not the fragment.
    { "PanelAfterAnEmoji", "\xF0\x9F\x8E\xA8InkWispPanel", false },
    { "AccessibilityAfterCJK", "\xE6\x97\xA5\xE6\x9C\xAC AccessibilityUIServer", false },
    { "AccentedAndEmojiApp", "Caf\xC3\xA9 Notizen \xF0\x9F\x93\x9D", true },
    { "PanelWithDotlessI", "\xC4\xB1nkwisppanel", true },
};

class Gate : public ::testing::TestWithParam<GateCase> { };

TEST_P(Gate, DecidesWhetherTheModuleActs)
{
    const GateCase& c = GetParam();
    inFreshProcess([&] {
        setUpBundle(c.displayName, "abc");
        enableDrawing("abc", solidPng(4, 4, 0, 0, 0));
        Class windowClass = UIWindow::class_();
        // Read before the load, as the baseline that shows whether the module replaced the
        // methods.
        IMP deallocBefore = class_getMethodImplementation(windowClass, "dealloc"_sel);
        IMP commonInitBefore = class_getMethodImplementation(windowClass, "_commonInit"_sel);
        loadModule();

        bool attachMethod = class_respondsToSelector(windowClass, "inkwispMethodKnownAsTryAttachFilter"_sel);
        UIWindow* window = makeWindow();
        post("abcinkwispapply");
        if (c.active) {
            EXPECT_TRUE(attachMethod);
            EXPECT_NE(class_getMethodImplementation(windowClass, "dealloc"_sel), deallocBefore);
            EXPECT_NE(onlySubview(window), nullptr);
            // The log was not cleared after the load: the first line is the start-up's, the other
            // two come from the posted apply.
            EXPECT_EQ(loggedTexts(),
                      (std::vector<std::string> { "inkwisp loadSettings", "inkwisp loadSettings",
                                                  "inkwisp on apply effect" }));
        } else {
            EXPECT_FALSE(attachMethod);
            EXPECT_EQ(class_getMethodImplementation(windowClass, "dealloc"_sel), deallocBefore);
            EXPECT_EQ(class_getMethodImplementation(windowClass, "_commonInit"_sel), commonInitBefore);
            EXPECT_TRUE(window->subviews().empty());
            // Stricter than an empty window: with the module in and the effect merely off, a
            // detached view would still be alive.
            EXPECT_EQ(liveViews(), 0);
            EXPECT_TRUE(loggedTexts().empty()) << "a disabled process read its settings";
        }
        window->release();
    });
}

// The last argument turns each case's name into the test's suffix, which GoogleTest limits to
// letters, digits and underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P(DisplayNames, Gate, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartModule, WithoutABundleIdentifierInstallsButObservesNothing)
{
    inFreshProcess([] {
        setUpBundle("Notes", std::nullopt);
        enableDrawing("abc", solidPng(4, 4, 0, 0, 0));
        loadModule();
        // Start-up loads the settings even without an identifier, but the files written for abc
        // are not used, so the effect stays off.
        EXPECT_EQ(loggedTexts(), kLoadOnly);
        EXPECT_TRUE(class_respondsToSelector(UIWindow::class_(), "inkwispMethodKnownAsTryAttachFilter"_sel));

        // Windows get views, hidden outside, and no command reaches them.
        UIWindow* window = makeWindow();
        EXPECT_TRUE(window->subviews().empty());
        EXPECT_EQ(liveViews(), 1);
        // Names that a missing identifier could yield if joined as empty text or printed as
        // (null), and one for the identifier the files were written under. An apply observed under
        // one of them would add log lines.
        for (const char* name : { "inkwispapply", "inkwisphide", "(null)inkwispapply", "abcinkwispapply" })
            post(name);
        EXPECT_EQ(loggedTexts(), kLoadOnly);
        window->release();
    });
}

TEST(StartModule, ObservesExactlyTheTwoNamesOfItsApp)
{
    inFreshProcess([] {
        setUpBundle("Notes", "abc");
        enableDrawing("abc", solidPng(4, 4, 0, 0, 0));
        loadModule();
        clearLog();

        // With no window yet, an apply still loads and logs both lines.
        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadAndApply);
        clearLog();

        UIWindow* window = makeWindow();
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        // Near misses of the two real names: an added separator, another letter case, a changed or
        // extra character, a missing prefix. Matching has to be exact over the whole name.
        for (const char* name :
             { "abc", "abc.inkwisphide", "abc.inkwispapply", "ABCinkwisphide", "ABCinkwispapply", "abcinkwispHide",
               "abdinkwisphide", "abdinkwispapply", "xabcinkwisphide", "abcinkwisphide ", "abcinkwispapply2",
               "inkwisphide", "inkwispapply", "quennick9.inkwispdidhide", "quennick9.inkwispopenoriginal" })
            post(name);
        // A stray apply would show in the log; a stray hide logs nothing, so the superview is
        // checked for that.
        EXPECT_TRUE(loggedTexts().empty());
        EXPECT_EQ(view->superview(), window);

        // The real names still work, so the silence above was not that of dead observers.
        post("abcinkwisphide");
        EXPECT_EQ(view->superview(), nullptr);
        post("abcinkwispapply");
        EXPECT_EQ(loggedTexts(), kLoadAndApply);
        EXPECT_EQ(view->superview(), window);
        window->release();
    });
}

// Bundle identifiers outside ASCII: the module builds their notification
// names and file paths by plain joining, so the panel's files are read and
// exactly the two joined names reach it.
TEST(StartModule, NonASCIIIdentifiersNameTheirNotificationsAndFiles)
{
    // The escapes are UTF-8 bytes. A hex escape swallows every hex digit after it, so the next
    // character must not be 0-9 or a-f unless the literal is split.
    const char* identifiers[] = { "com.ex\xC3\xA4mple.notes", "jp.\xE4\xBE\x8B.\xE3\x83\x8E\xE3\x83\xBC\xE3\x83\x88",
                                  "com.example.\xF0\x9F\x96\x8C" };
    for (const char* identifier : identifiers) {
        SCOPED_TRACE(identifier);
        inFreshProcess([&] {
            std::string id = identifier;
            setUpBundle("Notes", id);
            enableDrawing(id, solidPng(4, 4, 0, 0, 0));
            loadModule();
            UIWindow* window = makeWindow();
            UIView* view = onlySubview(window);
            ASSERT_NE(view, nullptr) << "the drawing was not read";
            clearLog();

            // The first identifier with its accented letter made plain; a lossy conversion of the
            // name would let this hide the view.
            post("com.example.notesinkwisphide");
            EXPECT_EQ(view->superview(), window);
            post(id + "inkwisphide");
            EXPECT_EQ(view->superview(), nullptr);
            post(id + "inkwispapply");
            EXPECT_EQ(loggedTexts(), kLoadAndApply);
            EXPECT_EQ(view->superview(), window);
            window->release();
        });
    }
}

TEST(StartModule, WindowsMadeBeforeTheStartGetNothing)
{
    inFreshProcess([] {
        setUpBundle("Notes", "abc");
        enableDrawing("abc", solidPng(4, 4, 0, 0, 0));
        UIWindow* early = makeWindow();
        UIWindow* earlyScene = makeSceneWindow();
        loadModule();
        post("abcinkwispapply");
        EXPECT_TRUE(early->subviews().empty());
        EXPECT_TRUE(earlyScene->subviews().empty());

        UIWindow* late = makeWindow();
        EXPECT_NE(onlySubview(late), nullptr);
        // The early windows have no registered view but still pass through the replaced dealloc,
        // which has to cope with that; the late window's view goes with it, leaving none alive.
        for (UIWindow* window : { early, earlyScene, late })
            window->release();
        EXPECT_EQ(liveViews(), 0);
    });
}

} // namespace
