// Another plug-in's hooks see what the module does: every platform call it
// makes is a message through the method table.
#include "AppProcess.h"

#include <gtest/gtest.h>
#include <substrate.h>

using namespace filtertest;

namespace {

// Kept at file scope because the hooks are plain functions that can capture nothing. Each saved
// pointer is filled in when its hook is installed and must be set before the hook first runs, as
// the hook forwards through it.
struct Seen {
    int setHidden = 0;
    int addSubview = 0;
    int imageWithData = 0;
    IMP savedSetHidden = nullptr;
    IMP savedAddSubview = nullptr;
    IMP savedImageWithData = nullptr;
} seen;

void hookedSetHidden(id self, SEL op, BOOL hidden)
{
    seen.setHidden++;
    // The cast restores the method's real signature, which the call needs for its arguments to be
    // passed correctly.
    reinterpret_cast<void (*)(id, SEL, BOOL)>(seen.savedSetHidden)(self, op, hidden);
}

void hookedAddSubview(id self, SEL op, id view)
{
    seen.addSubview++;
    reinterpret_cast<void (*)(id, SEL, id)>(seen.savedAddSubview)(self, op, view);
}

id hookedImageWithData(id self, SEL op, id data, double scale)
{
    seen.imageWithData++;
    return reinterpret_cast<id (*)(id, SEL, id, double)>(seen.savedImageWithData)(self, op, data, scale);
}

TEST(PluginHooks, AnotherPluginSeesTheModulesCalls)
{
    inFreshProcess([] {
        MSHookMessageEx(UIView::class_(), "setHidden:"_sel, imp_cast(&hookedSetHidden), &seen.savedSetHidden);
        MSHookMessageEx(UIView::class_(), "addSubview:"_sel, imp_cast(&hookedAddSubview), &seen.savedAddSubview);
        // A class method lives in the metaclass, which object_getClass returns for a class object;
        // hooking UIImage itself would look among its instance methods.
        MSHookMessageEx(object_getClass(reinterpret_cast<id>(UIImage::class_())), "imageWithData:scale:"_sel,
                        imp_cast(&hookedImageWithData), &seen.savedImageWithData);
        setUpBundle("Notes", "abc");
        enableDrawing("abc", solidPng(4, 4, 128, 128, 128));

        // The start-up's load decodes the drawing.
        loadModule();
        EXPECT_EQ(seen.imageWithData, 1);

        // Attaching puts the view into the window; hiding hides it.
        UIWindow* window = makeWindow();
        UIView* view = onlySubview(window);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(seen.addSubview, 1);
        // Making and attaching the view may already have sent setHidden:, so only the increase
        // caused by the hide is checked.
        int hiddenBefore = seen.setHidden;
        post("abcinkwisphide");
        EXPECT_EQ(seen.setHidden, hiddenBefore + 1);
        EXPECT_TRUE(view->isHidden());
        window->release();
    });
}

} // namespace
