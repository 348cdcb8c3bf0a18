#pragma once

namespace vesk {

class AppEvents;
class AppModel;
class Appearance;
class Defaults;
class Desktop;
class WindowRouter;

// What every window and view is given when it is built: the one model and the app's shared
// services. The app owns them all; a view keeps only the references.
struct AppContext {
    AppModel& model;
    Defaults& defaults;
    WindowRouter& windows;
    AppEvents& events;
    Desktop& desktop;
    Appearance& appearance;
};

} // namespace vesk
