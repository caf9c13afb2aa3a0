#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_model.hpp"
#include "shell/instance_status.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/unavailable_trust_store.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class FakeLoginItems final : public LoginItems {
  public:
    bool isEnabled() const override { return enabled; }
    bool isInstalledProgram() const override { return installed; }
    void registerItem() override {
        ++registrations;
        if (failWith) throw LoginItemError(failWith);
        enabled = true;
    }
    void unregisterItem() override {
        ++unregistrations;
        if (failWith) throw LoginItemError(failWith);
        enabled = false;
    }

    bool enabled = false;
    bool installed = true;
    int failWith = 0;
    int registrations = 0;
    int unregistrations = 0;
};

class AppModelTest : public ::testing::Test {
  protected:
    AppModel::Platform platform() {
        return AppModel::Platform{.mainQueue = mainQueue,
                                  .defaults = defaults,
                                  .loginItems = loginItems,
                                  .log = log,
                                  .openUrl = [this](const std::string& url) { opened.push_back(url); },
                                  .keychainRoot = {}};
    }
    std::unique_ptr<AppModel> makeModel(bool granted = true) {
        return std::make_unique<AppModel>(platform(), granted, std::make_shared<InMemoryTrustStore>());
    }

    ManualMainQueue mainQueue;
    InMemoryDefaults defaults;
    FakeLoginItems loginItems;
    RecordingSystemLog log;
    std::vector<std::string> opened;
};

TEST_F(AppModelTest, StartsAsTheStoredSettingsSay) {
    struct Case {
        const char* name;
        void (*store)(InMemoryDefaults&);
        bool sendClipboard;
    };
    const Case cases[] = {
        {"nothing stored", [](InMemoryDefaults&) {}, true},
        {"stored false", [](InMemoryDefaults& d) { d.setBool("sendMacClipboardToPhone", false); }, false},
        {"stored true", [](InMemoryDefaults& d) { d.setBool("sendMacClipboardToPhone", true); }, true},
        {"stored string",
         [](InMemoryDefaults& d) { d.setStringForTesting("sendMacClipboardToPhone", "false"); }, true},
    };
    for (const auto& row : cases) {
        InMemoryDefaults fresh;
        row.store(fresh);
        AppModel model(AppModel::Platform{mainQueue, fresh, loginItems, log, {}, {}}, true,
                       std::make_shared<InMemoryTrustStore>());
        EXPECT_EQ(model.sendClipboard(), row.sendClipboard) << row.name;
    }

    auto model = makeModel();
    EXPECT_EQ(model->serverStatus(), ServerStatus::starting());
    EXPECT_FALSE(model->connectedDevice());
    EXPECT_FALSE(model->loginItemEnabled());
    EXPECT_FALSE(model->didShowOnboarding());
    EXPECT_TRUE(model->trustLoaded());
    model->setDidShowOnboarding();
    EXPECT_EQ(defaults.boolValue("didShowOnboarding"), true);
}

TEST_F(AppModelTest, StoresEveryClipboardChoiceAtOnce) {
    auto model = makeModel();
    model->setSendClipboard(false);
    EXPECT_EQ(defaults.boolValue("sendMacClipboardToPhone"), false);
    EXPECT_FALSE(model->sendClipboard());

    // An unchanged value is stored again too (the file may have been edited meanwhile).
    defaults.setStringForTesting("sendMacClipboardToPhone", "junk");
    model->setSendClipboard(false);
    EXPECT_EQ(defaults.boolValue("sendMacClipboardToPhone"), false);
}

TEST_F(AppModelTest, NotifiesOfPhonesUnlessTheUserSaidNo) {
    EXPECT_TRUE(makeModel()->notifyWhenPhoneConnects());
    defaults.setBool("notifyWhenPhoneConnects", false);
    auto model = makeModel();
    EXPECT_FALSE(model->notifyWhenPhoneConnects());
    model->setNotifyWhenPhoneConnects(true);
    EXPECT_EQ(defaults.boolValue("notifyWhenPhoneConnects"), true);
    EXPECT_TRUE(model->notifyWhenPhoneConnects());
}

// Ctrl+Shift+U may be a shortcut in the focused application: off until the user turns it on.
TEST_F(AppModelTest, UnicodeEntryIsOffUntilChosen) {
    auto model = makeModel();
    EXPECT_FALSE(model->unicodeEntry());
    model->setUnicodeEntry(true);
    EXPECT_EQ(defaults.boolValue(Preferences::unicodeEntryForMissingCharacters.key), true);
    EXPECT_TRUE(makeModel()->unicodeEntry());
}

TEST_F(AppModelTest, PausingIsPublishedAndHandedOnOncePerChange) {
    auto model = makeModel();
    std::vector<bool> handed;
    int notified = 0;
    const auto observation = model->addObserver([&] { ++notified; });
    EXPECT_FALSE(model->inputPaused());
    model->setInputPaused(true);  // no handler yet: only the field changes
    model->setPauseInput([&](bool paused) { handed.push_back(paused); });
    model->setInputPaused(true);
    model->setInputPaused(false);
    model->setInputPaused(false);
    mainQueue.runPending();
    EXPECT_EQ(handed, std::vector<bool>{false});
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(defaults.containsForTesting("inputPaused"));
}

TEST_F(AppModelTest, StatusLinesAreStableEnglishKeyValuePairs) {
    auto model = makeModel(false);
    EXPECT_EQ(InstanceStatus::lines(*model),
              (std::vector<std::string>{"serving: no", "port: none", "connected phone: none",
                                        "input access: missing", "paused: no", "command key: ctrl",
                                        "clipboard: available"}));
    EXPECT_FALSE(InstanceStatus::saysServing(InstanceStatus::lines(*model)));

    model->setServerStatus(ServerStatus::ready(8765));
    model->setConnectedDevice("Anna's phone");
    model->setAccessibilityGranted(true);
    model->setInputPaused(true);
    model->setCommandKey(CommandKey::super);
    model->setClipboardAvailable(false);
    const auto lines = InstanceStatus::lines(*model);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"serving: yes", "port: 8765", "connected phone: Anna's phone",
                                        "input access: granted", "paused: yes", "command key: super",
                                        "clipboard: unavailable"}));
    EXPECT_EQ(defaults.boolValue("commandKeyIsSuper"), true);  // stored at once
    EXPECT_TRUE(InstanceStatus::saysServing(lines));

    // Another program held the usual port: the firewall rule the user needs is named.
    model->setServerStatus(ServerStatus::ready(40123, 8765));
    EXPECT_EQ(InstanceStatus::lines(*model)[2],
              "port note: 8765 is taken by another program; open TCP port 40123 in the firewall");

    model->setServerStatus(ServerStatus::failed("Restarting listener\u2026"));
    EXPECT_EQ(InstanceStatus::lines(*model).front(), "serving: no");
}

TEST_F(AppModelTest, ObserversHearOfChangesOnTheMainQueueOncePerBatch) {
    auto model = makeModel();
    int calls = 0;
    bool onMainQueue = false;
    auto observation = model->addObserver([&] {
        ++calls;
        onMainQueue = mainQueue.isRunningWork();
    });

    model->setConnectedDevice("Anna's phone");
    model->setServerStatus(ServerStatus::ready(8765));
    model->setMacId("0123456789abcdef");
    EXPECT_EQ(calls, 0) << "told from inside a setter";
    mainQueue.runPending();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMainQueue);

    // Same values, and unpublished fields: nothing to tell.
    model->setConnectedDevice("Anna's phone");
    model->setServerStatus(ServerStatus::ready(8765));
    model->setUpdateURL("https://example.org/get");
    model->setRevokeDevice([](const std::string&) {});
    mainQueue.runPending();
    EXPECT_EQ(calls, 1);

    model->setAlert("Could not save pairing. Please try again.");
    observation.reset();
    mainQueue.runPending();
    EXPECT_EQ(calls, 1) << "told after unregistering";
}

TEST_F(AppModelTest, ChangesFromOtherThreadsArriveThroughTheMainQueue) {
    auto model = std::make_shared<AppModel>(platform(), true, std::make_shared<InMemoryTrustStore>());
    std::vector<std::string> seen;
    auto observation = model->addObserver([&] { seen.push_back(model->updateAvailable().value_or("")); });

    // As the update checker does it: hand the assignment to the main thread, holding the model weakly.
    std::thread worker([&mainQueue = mainQueue, weak = std::weak_ptr<AppModel>(model)] {
        mainQueue.post([weak] {
            if (const auto alive = weak.lock()) alive->setUpdateAvailable("1.2.0");
        });
    });
    worker.join();
    ASSERT_TRUE(mainQueue.runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"1.2.0"});

    // A notification still queued when the model goes away does nothing.
    model->setUpdateAvailable("1.3.0");
    observation.reset();
    model.reset();
    EXPECT_EQ(mainQueue.runPending(), 1u);
}

TEST_F(AppModelTest, IconStateFollowsPermissionServerAndPhone) {
    struct Case {
        const char* name;
        bool granted;
        ServerStatus status;
        bool connected;
        IconState icon;
    };
    const Case cases[] = {
        {"idle", true, ServerStatus::ready(8765), false, IconState::idle},
        {"starting", true, ServerStatus::starting(), false, IconState::idle},
        {"connected", true, ServerStatus::ready(8765), true, IconState::connected},
        {"no permission", false, ServerStatus::ready(8765), false, IconState::warning},
        {"no permission while connected", false, ServerStatus::ready(8765), true, IconState::warning},
        {"server failed", true, ServerStatus::failed("Port in use"), false, IconState::warning},
        {"server failed while connected", true, ServerStatus::failed("x"), true, IconState::warning},
    };
    auto model = makeModel();
    for (const auto& row : cases) {
        model->setAccessibilityGranted(row.granted);
        model->setServerStatus(row.status);
        model->setConnectedDevice(row.connected ? std::optional<std::string>("Phone") : std::nullopt);
        EXPECT_EQ(model->iconState(), row.icon) << row.name;
    }
}

TEST_F(AppModelTest, FirstLaunchRegistersTheLoginItemOnceAndNeverAgain) {
    {
        auto model = makeModel();
        model->setUpLoginItemIfNeeded();
        EXPECT_EQ(loginItems.registrations, 1);
        EXPECT_EQ(defaults.boolValue("didSetUpLoginItem"), true);
        EXPECT_TRUE(model->loginItemEnabled());
        EXPECT_FALSE(model->loginItemError());
    }
    // Later launches only mirror what the system says, here switched off by the user meanwhile.
    loginItems.enabled = false;
    auto model = makeModel();
    model->setUpLoginItemIfNeeded();
    EXPECT_EQ(loginItems.registrations, 1);
    EXPECT_FALSE(model->loginItemEnabled());

    // A stored value that is not a boolean counts as not set up.
    defaults.setStringForTesting("didSetUpLoginItem", "yes");
    makeModel()->setUpLoginItemIfNeeded();
    EXPECT_EQ(loginItems.registrations, 2);
}

TEST_F(AppModelTest, ARegistrationIsLoggedOnce) {
    makeModel()->setUpLoginItemIfNeeded();
    makeModel()->setUpLoginItemIfNeeded();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Vantorel: added to the programs started at login; "
                                                     "\"Launch at Login\" in the menu switches it off"}));
}

TEST_F(AppModelTest, AProgramRunFromItsBuildFolderNeverRegistersItself) {
    loginItems.installed = false;
    auto model = makeModel();
    model->setUpLoginItemIfNeeded();
    EXPECT_EQ(loginItems.registrations, 0);
    EXPECT_FALSE(model->loginItemEnabled());
    EXPECT_TRUE(log.lines().empty());
    // The installed program's first start is still to come.
    EXPECT_EQ(defaults.boolValue("didSetUpLoginItem"), std::nullopt);
    loginItems.installed = true;
    makeModel()->setUpLoginItemIfNeeded();
    EXPECT_EQ(loginItems.registrations, 1);
}

TEST_F(AppModelTest, FailedRegistrationIsShownAndNotRetried) {
    loginItems.failWith = EACCES;
    auto model = makeModel();
    model->setUpLoginItemIfNeeded();
    EXPECT_EQ(model->loginItemError(), "Login item failed: Permission denied");
    EXPECT_FALSE(model->loginItemEnabled());
    EXPECT_EQ(defaults.boolValue("didSetUpLoginItem"), true);

    makeModel()->setUpLoginItemIfNeeded();
    EXPECT_EQ(loginItems.registrations, 1);

    // The toggle then works again once the cause is gone, and clears the message.
    loginItems.failWith = 0;
    model->setLoginItem(true);
    EXPECT_TRUE(model->loginItemEnabled());
    EXPECT_FALSE(model->loginItemError());
    model->setLoginItem(false);
    EXPECT_EQ(loginItems.unregistrations, 1);
    EXPECT_FALSE(model->loginItemEnabled());

    // A failed unregistration shows the state the system still reports.
    loginItems.enabled = true;
    loginItems.failWith = EIO;
    model->setLoginItem(false);
    EXPECT_TRUE(model->loginItemEnabled());
    EXPECT_EQ(model->loginItemError(), "Login item failed: Input/output error");
}

TEST_F(AppModelTest, OpensTheInputAccessHelp) {
    makeModel()->openAccessibilitySettings();
    EXPECT_EQ(opened, std::vector<std::string>{std::string(AppModel::inputAccessHelpUrl)});

    AppModel withoutOpener(AppModel::Platform{mainQueue, defaults, loginItems, log, {}, {}}, true,
                           std::make_shared<InMemoryTrustStore>());
    withoutOpener.openAccessibilitySettings();  // nothing to open with: nothing happens
}

class AppModelTrustTest : public AppModelTest {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vantorel-model-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    AppModel::Platform keychainPlatform() {
        auto p = platform();
        p.keychainRoot = root_;
        return p;
    }
    fs::path item() const { return root_ / "com.vantorel.mac.trusted" / "devices"; }

    fs::path root_;
};

TEST_F(AppModelTrustTest, LoadsTheKeychainStoreWhenGivenNone) {
    AppModel model(keychainPlatform(), true);
    EXPECT_TRUE(model.trustLoaded());
    EXPECT_EQ(model.serverStatus(), ServerStatus::starting());
    EXPECT_TRUE(model.trust()->all().empty());
    EXPECT_FALSE(fs::exists(item())) << "loading wrote the item";
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AppModelTrustTest, AnUnloadableListLeavesAnUnavailableStoreAndSaysWhy) {
    fs::create_directories(item().parent_path());
    std::ofstream(item()) << "not a device list";

    AppModel model(keychainPlatform(), true);
    EXPECT_FALSE(model.trustLoaded());
    EXPECT_NE(dynamic_cast<UnavailableTrustStore*>(model.trust().get()), nullptr);
    ASSERT_TRUE(model.serverStatus().isFailed());
    const auto message = *model.serverStatus().failureMessage();
    EXPECT_EQ(message.rfind("Could not load trusted devices (", 0), 0u) << message;
    EXPECT_EQ(message.back(), ')');
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Vantorel: failed to load trusted devices: ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(model.iconState(), IconState::warning);

    // The stored list is left for a later start.
    std::ifstream in(item());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a device list");
}

}  // namespace
}  // namespace vantorel
