// A test writes only inside its own temporary folder: every test program checks at its end that
// the folder it was started in holds nothing new. Compiled into each test program itself (see
// tests/CMakeLists.txt): in the support library, an object that nothing calls would not be
// linked in, and its environment would never be registered.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

class WorkingFolderUntouched : public testing::Environment {
public:
    void SetUp() override {
        // Tests may change the working folder for a while; the one the program started in counts.
        folder_ = fs::current_path();
        before_ = namesIn(folder_);
    }
    void TearDown() override {
        for (const std::string& name : namesIn(folder_)) {
            if (!before_.count(name)) {
                ADD_FAILURE() << "\"" << name << "\" appeared in the working folder " << folder_
                              << ": a test writes only inside its own temporary folder";
            }
        }
    }

private:
    fs::path folder_;
    std::set<std::string> before_;
};

const auto* const kWorkingFolder = testing::AddGlobalTestEnvironment(new WorkingFolderUntouched);

}  // namespace
