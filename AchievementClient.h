#ifndef KORVALUNE_ACHIEVEMENT_CLIENT_H
#define KORVALUNE_ACHIEVEMENT_CLIENT_H

#include <atomic>
#include <string>

// Reports achievements to the companion client on this machine. Static
// members only: nobody creates an AchievementClient.
class AchievementClient {
public:
    // Stores the simulation flag that every unlock request carries.
    static void setSimul(bool isSimul);

    // Starts one detached thread that sends the unlock (isDeleting false) or
    // delete (isDeleting true) request, and returns without waiting for it.
    static void unlockAchievement(const std::string& achievement, bool isDeleting);

    // The companion client's port from the port file; 0 when there is none.
    static int getPort();

    static bool getIsSimul();

private:
    static std::atomic<bool> isSimul;

    static std::string getWindowsDrive();
    static std::string getPortFilePath();
};

namespace korvalune {

// Writes the one line on standard error that tells of a report given up on
// the caller's thread, before its request thread could start. Call it from a
// catch handler: the line gives the what() of a std::exception being handled,
// or is the text alone, ended by a full stop, for anything else.
void reportLaunchFailure() noexcept;

}  // namespace korvalune

#endif
