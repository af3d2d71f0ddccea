/*
 * Keeps the registered help viewers in one manager object, created on first use, and passes help
 * requests on to them. A context request goes to the first viewer that accepts it, while a
 * contents request may ask the selector to choose. Manager and viewers can hold each other through
 * shared pointers, so shutting down calls each viewer to let go instead of relying on reference
 * counts.
 */
#include "HelpIntfs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "help/WinHelpViewer.h"

QString ApplicationHelpFile;
QWidget* HelpOwnerWindow = nullptr;

namespace {

// One object serves both sides: viewers see it as IHelpManager, the program as IHelpSystem.
class THelpManager final : public IHelpManager, public IHelpSystem {
public:
    void* GetHandle() override { return HelpOwnerWindow; }

    QString GetHelpFile() override { return helpFile_; }

    // Drops only the manager's reference, without calling ShutDown(); an unknown id changes
    // nothing.
    void Release(int viewerId) override {
        std::erase_if(viewers_, [viewerId](const Entry& e) { return e.id == viewerId; });
    }

    void ShowContextHelp(int contextId, const QString& helpFile) override {
        helpFile_ = helpFile;
        // A copy: a viewer may release itself while it shows the request.
        const std::vector<Entry> viewers = viewers_;
        for (const Entry& entry : viewers) {
            // Viewers without the extended interface are skipped. If none accepts, nothing is
            // shown, but the help file stays changed.
            auto extended = std::dynamic_pointer_cast<IExtendedHelpViewer>(entry.viewer);
            if (extended && extended->UnderstandsContext(contextId, helpFile)) {
                extended->DisplayHelpByContext(contextId, helpFile);
                return;
            }
        }
    }

    void ShowTableOfContents(const QString& helpFile) override {
        helpFile_ = helpFile;
        std::vector<std::shared_ptr<ICustomHelpViewer>> able;
        QStringList names;
        for (const Entry& entry : viewers_) {
            if (entry.viewer->CanShowTableOfContents()) {
                able.push_back(entry.viewer);
                names << entry.viewer->GetViewerName();
            }
        }
        if (able.empty()) {
            return;
        }
        // Without a selector the first able viewer is used. An answer outside the list shows
        // nothing: with two viewers, 1 picks the second, and -1 or 2 none.
        int chosen = 0;
        if (able.size() > 1 && selector_) {
            chosen = selector_->TableOfContents(names);
        }
        if (chosen >= 0 && chosen < static_cast<int>(able.size())) {
            able[static_cast<std::size_t>(chosen)]->ShowTableOfContents();
        }
    }

    void AssignHelpSelector(std::shared_ptr<IHelpSelector> selector) override {
        selector_ = std::move(selector);
    }

    // Ids count from 1 in order of registration, and a released id is given again, so that an
    // id less one is the viewer's place among the registered viewers (the selector relies on it).
    int add(std::shared_ptr<ICustomHelpViewer> viewer) {
        int id = 1;
        while (std::any_of(viewers_.begin(), viewers_.end(),
                           [id](const Entry& e) { return e.id == id; })) {
            ++id;
        }
        viewers_.push_back({id, std::move(viewer)});
        return id;
    }

    std::vector<std::shared_ptr<ICustomHelpViewer>> viewers() const {
        std::vector<std::shared_ptr<ICustomHelpViewer>> all;
        for (const Entry& entry : viewers_) {
            all.push_back(entry.viewer);
        }
        return all;
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<ICustomHelpViewer> viewer;
    };
    std::vector<Entry> viewers_;
    std::shared_ptr<IHelpSelector> selector_;
    QString helpFile_;
};

std::shared_ptr<THelpManager>& managerSlot() {
    static std::shared_ptr<THelpManager> manager;
    return manager;
}

// The manager comes into being with the classic viewer registered first, as the platform's own.
THelpManager& manager() {
    auto& slot = managerSlot();
    if (!slot) {
        // The slot is filled before the classic viewer is registered, so a call back into
        // manager() meanwhile finds this object.
        slot = std::make_shared<THelpManager>();
        auto classic = WinHelpViewer();
        classic->NotifyID(slot->add(classic));
    }
    return *slot;
}

}  // namespace

std::shared_ptr<IHelpManager> RegisterViewer(std::shared_ptr<ICustomHelpViewer> viewer) {
    THelpManager& m = manager();
    // manager() has already registered the classic viewer by now, so this one comes after it.
    const int id = m.add(viewer);
    viewer->NotifyID(id);
    return managerSlot();
}

IHelpSystem* GetHelpSystem() {
    // The caller does not own the pointer, and ShutDownHelpManager() can end its object, so ask
    // again for each request.
    return &manager();
}

void ShutDownHelpManager() {
    auto& slot = managerSlot();
    if (!slot) {
        return;
    }
    // Emptying the slot first makes a repeated call return early, while the local pointer keeps
    // the manager alive for viewers that release themselves in the loop.
    const std::shared_ptr<THelpManager> ending = std::move(slot);
    for (const auto& viewer : ending->viewers()) {
        viewer->ShutDown();
    }
}
