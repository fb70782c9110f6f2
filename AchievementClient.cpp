#include "AchievementClient.h"

#include <curl/curl.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "platform/Platform.h"

// Appends each piece of an answer's body to the std::string behind userp.
// The body is collected only so that libcurl has somewhere to put it.
size_t WriteCallback(void* contents, size_t size, size_t nmemb, void* userp) {
    const size_t byteCount = size * nmemb;
    try {
        static_cast<std::string*>(userp)->append(static_cast<const char*>(contents), byteCount);
    } catch (...) {
        // Out of memory: taking nothing makes libcurl end with CURLE_WRITE_ERROR.
        return 0;
    }
    return byteCount;
}

namespace {

const char* const loopbackHost = "localhost";

// One line on standard error. A stream that the game set to throw must not
// turn a report into a failure of its own.
void reportFailure(const char* text, const char* detail = "") noexcept {
    try {
        std::cerr << text << detail << std::endl;
    } catch (...) {
    }
}

// A trace that cannot be written is dropped.
void traceSimul(char digit) noexcept {
    try {
        std::cout << ">> Send data: " << digit;
    } catch (...) {
    }
}

// Query-string form of the key: unreserved characters as they are, every
// other byte as %XX.
std::string encodeKey(const std::string& key) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hexDigits[byte >> 4];
            encoded += hexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

std::string requestUrl(const std::string& achievement, bool isDeleting, bool isSimul, int port) {
    std::string url = std::string("http://") + loopbackHost + ":" + std::to_string(port);
    if (isDeleting) {
        url += "/achievement/delete?achievementKey=" + encodeKey(achievement);
    } else {
        url += "/achievement?achievementKey=" + encodeKey(achievement);
        url += isSimul ? "&isSimul=1" : "&isSimul=0";
    }
    return url;
}

// Brackets one request with libcurl's counted global init and clean-up.
class CurlGlobalScope {
public:
    CurlGlobalScope() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobalScope() { curl_global_cleanup(); }
    CurlGlobalScope(const CurlGlobalScope&) = delete;
    CurlGlobalScope& operator=(const CurlGlobalScope&) = delete;
};

struct EasyHandleCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The body is static: libcurl keeps the pointer, not a copy.
const char emptyBody[] = "";

void sendRequest(const std::string& achievement, bool isDeleting, bool isSimul, int port) {
    const std::string url = requestUrl(achievement, isDeleting, isSimul, port);
    std::string readBuffer;

    const CurlGlobalScope global;
    const std::unique_ptr<CURL, EasyHandleCleanup> handle(curl_easy_init());
    CURL* const curl = handle.get();
    if (curl == nullptr) {
        reportFailure("Erreur lors de l'initialisation de curl.");
        return;
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, emptyBody);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &readBuffer);
    // A proxy from the environment would fail the report and learn the key.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

    const CURLcode res = curl_easy_perform(curl);
    if (res != CURLE_OK) {
        reportFailure("Erreur lors de l'exécution de curl_easy_perform(): ",
                      curl_easy_strerror(res));
    }
}

}  // namespace

std::atomic<bool> AchievementClient::isSimul{false};

void AchievementClient::setSimul(bool isSimul) {
    const char digit = isSimul ? '1' : '0';
    traceSimul(digit);
    // Nothing is published through the flag, so no ordering is needed.
    AchievementClient::isSimul.store(isSimul, std::memory_order_relaxed);
    traceSimul(digit);
}

bool AchievementClient::getIsSimul() { return isSimul.load(std::memory_order_relaxed); }

void AchievementClient::unlockAchievement(const std::string& achievement, bool isDeleting) {
    // The game's thread must survive whatever goes wrong here.
    try {
        const bool isSimul = getIsSimul();
        const int port = getPort();
        auto request = [achievement, isDeleting, isSimul, port]() {
            try {
                sendRequest(achievement, isDeleting, isSimul, port);
            } catch (...) {
                // Out of memory on the request thread: the report is given up.
            }
        };
        korvalune::keepModuleLoaded();
        std::thread(std::move(request)).detach();
    } catch (...) {
        korvalune::reportLaunchFailure();
    }
}

void korvalune::reportLaunchFailure() noexcept {
    try {
        throw;
    } catch (const std::exception& error) {
        reportFailure("Erreur lors du lancement de la requête: ", error.what());
    } catch (...) {
        reportFailure("Erreur lors du lancement de la requête.");
    }
}

int AchievementClient::getPort() {
    std::ifstream portFile(korvalune::nativePath(getPortFilePath()));
    if (!portFile.is_open()) {
        return 0;
    }
    int portNumber = 0;
    portFile >> portNumber;
    return portNumber;
}

std::string AchievementClient::getWindowsDrive() {
    const char* const systemDrive = std::getenv("SystemDrive");
    return systemDrive != nullptr ? systemDrive : "C:";
}

std::string AchievementClient::getPortFilePath() {
    return getWindowsDrive() + "\\Users\\Public\\Korvalune\\infos";
}
