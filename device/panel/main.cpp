// panel-host: the drawing panel's process, an app like any other (its own
// bundle, the loader, its window) that answers panel URLs.
#include "AppRuntime.h"
#include "DrawingPanel.h"
#include "HostDefaults.h"

#include <UIKit/UIApplication.h>
#include <UIKit/UIKitHost_np.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    simdev::AppRuntime app;
    if (CFExpected_np<> started = app.start(argc, argv); !started) {
        std::fprintf(stderr, "panel-host: %s\n", started.error().message.c_str());
        return 1;
    }
    simdev::DrawingPanel panel(app);
    panel.showBlankPage();
    UIApplicationSetOpenedURLHandler_np(
        [&panel](NSURL* url, const std::string& sourceApplication) { panel.openURL(url, sourceApplication); });
    app.setPanelToolHandler([&panel](const std::vector<std::string>& words) { panel.useTool(words); });
    return app.run();
}
