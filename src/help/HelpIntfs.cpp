#include "HelpIntfs.h"

#include <utility>
#include <vector>

#include "app/MainForm.h"
#include "help/WinHelpViewer.h"

QString ApplicationHelpFile;

namespace {

class THelpManager final : public IHelpManager, public IHelpSystem {
public:
    void* GetHandle() override { return static_cast<QWidget*>(Form1); }

    QString GetHelpFile() override { return helpFile_; }

    void Release(int viewerId) override {
        std::erase_if(viewers_, [viewerId](const Entry& e) { return e.id == viewerId; });
    }

    void ShowContextHelp(int contextId, const QString& helpFile) override {
        helpFile_ = helpFile;
        // A copy: a viewer may release itself while it shows the request.
        const std::vector<Entry> viewers = viewers_;
        for (const Entry& entry : viewers) {
            auto extended = std::dynamic_pointer_cast<IExtendedHelpViewer>(entry.viewer);
            if (extended && extended->UnderstandsContext(contextId, helpFile)) {
                extended->DisplayHelpByContext(contextId, helpFile);
                return;
            }
        }
    }

    void ShowTableOfContents() override {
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

    int add(std::shared_ptr<ICustomHelpViewer> viewer) {
        const int id = ++lastId_;
        viewers_.push_back({id, std::move(viewer)});
        return id;
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<ICustomHelpViewer> viewer;
    };
    std::vector<Entry> viewers_;
    std::shared_ptr<IHelpSelector> selector_;
    QString helpFile_;
    int lastId_ = 0;
};

std::shared_ptr<THelpManager>& managerSlot() {
    static std::shared_ptr<THelpManager> manager;
    return manager;
}

// The manager comes into being with the classic viewer registered first, as the platform's own.
THelpManager& manager() {
    auto& slot = managerSlot();
    if (!slot) {
        slot = std::make_shared<THelpManager>();
        auto classic = WinHelpViewer();
        classic->NotifyID(slot->add(classic));
    }
    return *slot;
}

}  // namespace

std::shared_ptr<IHelpManager> RegisterViewer(std::shared_ptr<ICustomHelpViewer> viewer) {
    THelpManager& m = manager();
    const int id = m.add(viewer);
    viewer->NotifyID(id);
    return managerSlot();
}

IHelpSystem* GetHelpSystem() { return &manager(); }
