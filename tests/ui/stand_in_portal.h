#pragma once
// A stand-in for the desktop's file chooser portal, served by the test on a session bus of its
// own: it owns org.freedesktop.portal.Desktop, answers every request at once with the response
// and results the test set (or takes it and never answers), and keeps what it was asked. Its GLib
// loop runs on a thread of its own; destroyed, it leaves the bus as a crashed portal would.

#include <gio/gio.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

class StandInPortal {
public:
    struct Asked {
        std::string method, parent, title;
        GVariant* options = nullptr;
    };

    explicit StandInPortal(const std::string& address);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // It has asked the bus for its name (the bus owns it to it once nameHasOwner says so).
    bool ready() const { return ready_; }
    // What every later request is answered: the response code and the results as GVariant text.
    void answerWith(guint32 response, const std::string& resultsText);
    // Every later request is taken and left open, as a chooser the operator keeps open, until
    // answerWith is called again.
    void leaveOpen();
    std::vector<Asked> asked();

private:
    static void call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::mutex mutex_;
    bool answering_ = true;
    guint32 response_ = 0;
    std::string results_ = "@a{sv} {}";
    std::vector<Asked> asked_;
};

// The portal's answer choosing one local file.
std::string uriAnswer(const std::filesystem::path& path);

} // namespace korvo::test
