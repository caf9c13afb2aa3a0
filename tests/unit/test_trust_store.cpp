#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "unit/keychain_folder.hpp"
#include "vantorel/in_memory_trust_store.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_trust_store.hpp"
#include "vantorel/trusted_device.hpp"
#include "vantorel/trusted_device_codec.hpp"
#include "vantorel/unavailable_trust_store.hpp"

namespace vantorel {
namespace {

using testing::entriesOf;
using testing::inodeOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

constexpr const char* kService = "com.example.trusted";

Bytes key(std::uint8_t fill) {
    return Bytes(32, fill);
}

TrustedDevice device(const std::string& id, std::uint8_t keyFill, const std::string& name = "Phone") {
    return TrustedDevice{id, name, key(keyFill), 100.0 + keyFill};
}

std::vector<std::string> idsOf(const std::vector<TrustedDevice>& devices) {
    std::vector<std::string> ids;
    for (const auto& d : devices) ids.push_back(d.id);
    return ids;
}

std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The behaviour every writable store shares, run against each of them.
struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<TrustStore>(const std::filesystem::path& root)> make;
};

const StoreKind kStoreKinds[] = {
    {"InMemory", [](const std::filesystem::path&) { return std::make_unique<InMemoryTrustStore>(); }},
    {"Keychain",
     [](const std::filesystem::path& root) { return std::make_unique<KeychainTrustStore>(kService, root); }},
};

class TrustStoreTest : public ::testing::TestWithParam<StoreKind> {
  protected:
    TemporaryFolder temp;
    std::unique_ptr<TrustStore> store = GetParam().make(temp.path());
};

TEST_P(TrustStoreTest, AddingAnIdAgainMovesItToTheEndWithTheNewFields) {
    store->add(device("a", 1));
    store->add(device("b", 2));
    store->add(device("c", 3));
    const TrustedDevice renamed{"b", "Renamed", key(9), 500.0, 600.0};
    store->add(renamed);

    const auto all = store->all();
    EXPECT_EQ(idsOf(all), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(all.back(), renamed);
    EXPECT_EQ(store->device(key(2)), std::nullopt);  // the old key went with the old record
    EXPECT_EQ(store->device(key(9)), renamed);
}

TEST_P(TrustStoreTest, RemoveAndTouchChangeOnlyKnownIds) {
    store->add(device("a", 1));
    store->add(device("b", 2));
    store->remove("unknown");
    store->touch("unknown", 42.0);
    EXPECT_EQ(store->all(), (std::vector{device("a", 1), device("b", 2)}));

    store->touch("b", 42.5);
    EXPECT_EQ(store->device(key(2))->lastSeen, 42.5);
    EXPECT_EQ(store->device(key(1))->lastSeen, std::nullopt);
    store->remove("a");
    store->remove("a");  // again: no error
    EXPECT_EQ(idsOf(store->all()), (std::vector<std::string>{"b"}));
}

TEST_P(TrustStoreTest, LookupNeedsTheSameLengthAndTheSameBytes) {
    store->add(device("a", 1));
    store->add(TrustedDevice{"twin", "Same key", key(1), 1.0});
    EXPECT_EQ(store->device(key(1))->id, "a");  // the first in list order

    Bytes oneByteOff = key(1);
    oneByteOff[31] ^= 0x01;
    const Bytes shorter(31, 1);
    const Bytes longer(33, 1);
    for (const Bytes& probe : {oneByteOff, shorter, longer, Bytes{}}) {
        EXPECT_EQ(store->device(probe), std::nullopt) << probe.size() << " bytes";
    }
}

TEST_P(TrustStoreTest, ConcurrentMutationsAllLand) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                store->add(
                    TrustedDevice{id, "Phone", key(static_cast<std::uint8_t>(t * kPerThread + i)), 1.0});
                store->touch(id, 2.0);
                (void)store->all();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto all = store->all();
    ASSERT_EQ(all.size(), std::size_t{kThreads * kPerThread});
    for (const auto& d : all) EXPECT_EQ(d.lastSeen, 2.0) << d.id;
}

INSTANTIATE_TEST_SUITE_P(Stores, TrustStoreTest, ::testing::ValuesIn(kStoreKinds),
                         [](const auto& row) { return std::string(row.param.name); });

// --- The keychain store ------------------------------------------------------------------------

class KeychainTrustStoreTest : public ::testing::Test {
  protected:
    TemporaryFolder temp;
    std::filesystem::path itemPath = temp.path() / kService / "devices";

    KeychainTrustStore open() { return KeychainTrustStore(kService, temp.path()); }
};

TEST_F(KeychainTrustStoreTest, StartsEmptyWithoutCreatingTheItem) {
    auto store = open();
    EXPECT_THAT(store.all(), ::testing::IsEmpty());
    EXPECT_THAT(entriesOf(temp.path()), ::testing::IsEmpty());

    store.remove("unknown");  // a mutation writes, even one that changes nothing
    EXPECT_EQ(textOf(readFile(itemPath)), "[]");
}

TEST_F(KeychainTrustStoreTest, WritesTheExactStoredForm) {
    auto store = open();
    // 0xFF bytes give "/" in base64; the name has one of its own.
    store.add(TrustedDevice{"0123456789abcdef", "Ann's a/b", Bytes(3, 0xFF), 1.5});
    EXPECT_EQ(textOf(readFile(itemPath)),
              R"([{"id":"0123456789abcdef","name":"Ann's a\/b","publicKey":"\/\/\/\/","pairedAt":1.5}])");

    store.touch("0123456789abcdef", 2.25);
    store.add(TrustedDevice{"second", "\"Quoted\"\n", key(0xFB), 0.0});
    EXPECT_EQ(textOf(readFile(itemPath)),
              R"([{"id":"0123456789abcdef","name":"Ann's a\/b","publicKey":"\/\/\/\/","pairedAt":1.5,)"
              R"("lastSeen":2.25},{"id":"second","name":"\"Quoted\"\n","publicKey":)"
              R"("+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/v7+\/s=","pairedAt":0.0}])");
}

TEST_F(KeychainTrustStoreTest, ANewStoreLoadsWhatTheLastOneStored) {
    std::vector<TrustedDevice> expected;
    {
        auto store = open();
        store.add(device("a", 1, "Ann’s phone ✓"));
        store.add(device("b", 2, "Bob/\\\t"));
        store.add(device("c", 3));
        store.touch("a", 1234567.125);
        store.remove("c");
        expected = store.all();
    }
    EXPECT_EQ(open().all(), expected);
}

TEST_F(KeychainTrustStoreTest, MutationsRewriteTheItemEvenWhenNothingChanged) {
    auto store = open();
    store.add(device("a", 1));
    const Bytes stored = readFile(itemPath);

    // Someone else changed the item: the store's own list is the authority and is written back.
    for (const auto& mutation : std::vector<std::function<void()>>{[&] { store.remove("unknown"); },
                                                                   [&] { store.touch("unknown", 5.0); }}) {
        writeFile(itemPath, "changed behind the store's back");
        mutation();
        EXPECT_EQ(readFile(itemPath), stored);
    }
}

TEST_F(KeychainTrustStoreTest, AFailedWriteKeepsTheListAndThrows) {
    auto store = open();
    store.add(device("a", 1));
    const auto before = store.all();

    // A folder in the item's place makes the rename fail, for root as well.
    std::filesystem::remove(itemPath);
    std::filesystem::create_directory(itemPath);
    for (const auto& mutation : std::vector<std::function<void()>>{
             [&] { store.add(device("b", 2)); }, [&] { store.add(device("a", 7, "Renamed")); },
             [&] { store.remove("a"); }, [&] { store.touch("a", 9.0); }}) {
        EXPECT_THROW(
            try { mutation(); } catch (const KeychainError& error) {
                EXPECT_EQ(error, KeychainError::status(-EISDIR));
                throw;
            },
            KeychainError);
        EXPECT_EQ(store.all(), before);
        EXPECT_EQ(store.device(key(2)), std::nullopt);
    }
}

TEST_F(KeychainTrustStoreTest, AMutationInPlaceOnDiskHoldsInMemoryEvenWhenTheFolderSyncFails) {
    auto store = open();
    store.add(device("a", 1));
    {
        const testing::FolderSyncFails failingSync;
        store.add(device("b", 2));  // the list is on disk already: the mutation happened
        EXPECT_EQ(testing::FolderSyncFails::attempts(), 1);
        EXPECT_EQ(idsOf(store.all()), (std::vector<std::string>{"a", "b"}));
    }
    // The next start finds what this one holds.
    EXPECT_EQ(open().all(), store.all());
}

TEST_F(KeychainTrustStoreTest, ADeviceThatCannotBeStoredIsRefused) {
    auto store = open();
    store.add(device("a", 1));
    const Bytes stored = readFile(itemPath);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    for (const TrustedDevice& bad :
         {TrustedDevice{"b", "\xFF\xFE not UTF-8", key(2), 1.0}, TrustedDevice{"b", "Phone", key(2), nan},
          TrustedDevice{"b", "Phone", key(2), 1.0, infinity}}) {
        EXPECT_THROW(store.add(bad), TrustedDeviceCodingError);
        EXPECT_EQ(idsOf(store.all()), (std::vector<std::string>{"a"}));
    }
    EXPECT_THROW(store.touch("a", nan), TrustedDeviceCodingError);
    EXPECT_EQ(store.all().front().lastSeen, std::nullopt);
    EXPECT_EQ(readFile(itemPath), stored);
}

TEST_F(KeychainTrustStoreTest, AnUnreadableItemFailsTheLoadWithItsStatus) {
    writeFile(temp.path() / kService, "a file where the folder belongs");
    try {
        (void)open();
        FAIL() << "loaded";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::status(-ENOTDIR));
        EXPECT_EQ(error.description(), "status(-20)");
    }
}

// --- Reading the stored form -------------------------------------------------------------------

struct LoadCase {
    const char* name;
    const char* stored;
    std::vector<TrustedDevice> expected;
};

const LoadCase kLoadCases[] = {
    {"Empty", "[]", {}},
    {"LastSeenAbsent",
     R"([{"id":"a","name":"A","publicKey":"AQID","pairedAt":12.5}])",
     {TrustedDevice{"a", "A", Bytes{1, 2, 3}, 12.5}}},
    {"LastSeenNull",
     R"([{"id":"a","name":"A","publicKey":"AQID","pairedAt":12.5,"lastSeen":null}])",
     {TrustedDevice{"a", "A", Bytes{1, 2, 3}, 12.5}}},
    {"LastSeenSet",
     R"([{"lastSeen":7,"pairedAt":-3.25,"publicKey":"","name":"","id":""}])",
     {TrustedDevice{"", "", Bytes{}, -3.25, 7.0}}},
    {"EscapesAndUnknownKeys",
     R"( [ {"id":"\u0061","name":"\"A\/\\\b\f\n\r\t\u00e9\ud83d\ude00","publicKey":"AQ==","pairedAt":0,)"
     R"("colour":"red","extra":{"x":[1]}} ] )",
     {TrustedDevice{"a", "\"A/\\\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80", Bytes{1}, 0.0}}},
    {"RepeatedKeysTheLastWins",
     R"([{"id":5,"id":"a","name":"A","publicKey":"AQ=","publicKey":"AQ==","pairedAt":"x","pairedAt":1,)"
     R"("lastSeen":"now","lastSeen":null}])",
     {TrustedDevice{"a", "A", Bytes{1}, 1.0}}},
    {"DeepUnknownMemberWithinTheLimit",
     R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1,"x":[[[[[[[[{"y":[[[]]]}]]]]]]]]}])",
     {TrustedDevice{"a", "A", Bytes{1}, 1.0}}},
    {"OrderAndDuplicateIdsAsStored",
     R"([{"id":"b","name":"B","publicKey":"Ag==","pairedAt":2},)"
     R"({"id":"a","name":"A","publicKey":"AQ==","pairedAt":1},)"
     R"({"id":"b","name":"B2","publicKey":"Aw==","pairedAt":3}])",
     {TrustedDevice{"b", "B", Bytes{2}, 2.0}, TrustedDevice{"a", "A", Bytes{1}, 1.0},
      TrustedDevice{"b", "B2", Bytes{3}, 3.0}}},
};

class TrustedDeviceLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(TrustedDeviceLoadTest, LoadsTheStoredList) {
    TemporaryFolder temp;
    writeFile(temp.path() / kService / "devices", GetParam().stored);
    KeychainTrustStore store(kService, temp.path());
    EXPECT_EQ(store.all(), GetParam().expected);
    EXPECT_EQ(textOf(readFile(temp.path() / kService / "devices")), GetParam().stored);  // untouched
}

INSTANTIATE_TEST_SUITE_P(Stored, TrustedDeviceLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct RefusedCase {
    const char* name;
    std::string stored;
};

// Two stored devices with a NUL byte in between: the first alone would parse as a whole list.
const std::string kTwoDevicesSplitByNul = std::string(R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1}])") +
                                          '\0' + R"([{"id":"b","name":"B","publicKey":"Ag==","pairedAt":2}])";

// `depth` arrays open inside a device's unknown member, closed again.
std::string nestedMember(std::size_t depth) {
    return R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1,"x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}]";
}

const RefusedCase kRefusedCases[] = {
    {"OnlyOpeningBrackets", std::string(1 << 20, '[')},
    {"NestedBeyondTheLimit", nestedMember(TrustedDeviceCodec::maxNesting - 1)},
    {"ListInsideTheList", R"([[{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1}]])"},
    {"RepeatedKeyTheLastIsWrong", R"([{"id":"a","id":5,"name":"A","publicKey":"AQ==","pairedAt":1}])"},
    {"PairedAtObject", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":{"v":1}}])"},
    {"EmptyData", ""},
    {"NotJson", "devices"},
    {"TrailingGarbage", "[] x"},
    {"NulAfterTheList", std::string("[]\0", 3)},
    {"NulBetweenTwoLists", kTwoDevicesSplitByNul},
    {"NulInsideAString",
     std::string("[{\"id\":\"a\0\",\"name\":\"A\",\"publicKey\":\"AQ==\",\"pairedAt\":1}]", 56)},
    {"NotAnArray", R"({"id":"a","name":"A","publicKey":"AQ==","pairedAt":1})"},
    {"ElementNotAnObject", "[1]"},
    {"PairedAtMissing", R"([{"id":"a","name":"A","publicKey":"AQ=="}])"},
    {"PairedAtString", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":"1"}])"},
    {"PairedAtBoolean", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":true}])"},
    {"PairedAtNull", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":null}])"},
    {"PairedAtOverflows", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1e400}])"},
    {"IdMissing", R"([{"name":"A","publicKey":"AQ==","pairedAt":1}])"},
    {"IdNumber", R"([{"id":1,"name":"A","publicKey":"AQ==","pairedAt":1}])"},
    {"NameMissing", R"([{"id":"a","publicKey":"AQ==","pairedAt":1}])"},
    {"PublicKeyNotBase64", R"([{"id":"a","name":"A","publicKey":"AQ=","pairedAt":1}])"},
    {"PublicKeyArray", R"([{"id":"a","name":"A","publicKey":[1],"pairedAt":1}])"},
    {"LastSeenString", R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1,"lastSeen":"now"}])"},
    {"InvalidUtf8", "[{\"id\":\"a\",\"name\":\"\xFF\",\"publicKey\":\"AQ==\",\"pairedAt\":1}]"},
    {"OneBadAmongGood",
     R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":1},{"id":"b","name":"B","publicKey":"Ag=="}])"},
};

class TrustedDeviceRefusedLoadTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(TrustedDeviceRefusedLoadTest, FailsTheWholeLoadAndLeavesTheItem) {
    TemporaryFolder temp;
    const auto itemPath = temp.path() / kService / "devices";
    writeFile(itemPath, GetParam().stored);
    const ino_t inode = inodeOf(itemPath);
    try {
        KeychainTrustStore store(kService, temp.path());
        FAIL() << "loaded " << store.all().size() << " devices";
    } catch (const TrustedDeviceCodingError& error) {
        EXPECT_EQ(error, TrustedDeviceCodingError::invalidData);
        EXPECT_FALSE(error.description().empty());
    }
    EXPECT_EQ(textOf(readFile(itemPath)), GetParam().stored);
    EXPECT_EQ(inodeOf(itemPath), inode);
}

INSTANTIATE_TEST_SUITE_P(Stored, TrustedDeviceRefusedLoadTest, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TrustedDeviceCodecTest, NestingUpToTheLimitLoads) {
    const auto text = nestedMember(TrustedDeviceCodec::maxNesting - 2);
    EXPECT_EQ(TrustedDeviceCodec::decode(bytesOf(text)).size(), 1u);
}

TEST(TrustedDeviceCodecTest, RoundTripsEveryField) {
    std::vector<TrustedDevice> devices;
    for (int i = 0; i < 40; ++i) {
        Bytes publicKey(static_cast<std::size_t>(i));
        for (int j = 0; j < i; ++j)
            publicKey[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(i * 37 + j * 11);
        std::optional<double> lastSeen;
        if (i % 3 != 0) lastSeen = 1e9 / (i + 1) + 0.1;
        devices.push_back(TrustedDevice{std::to_string(i), std::string(static_cast<std::size_t>(i % 5), '/'),
                                        publicKey, -1.0 / (i + 1), lastSeen});
    }
    EXPECT_EQ(TrustedDeviceCodec::decode(TrustedDeviceCodec::encode(devices)), devices);
}

TEST(TimestampTest, ZeroIsTheStartOf2001InUtc) {
    using namespace std::chrono;
    const auto stored =
        TrustedDeviceCodec::decode(bytesOf(R"([{"id":"a","name":"A","publicKey":"AQ==","pairedAt":0}])"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(timePointOf(stored[0].pairedAt), sys_days{year{2001} / January / 1});
    EXPECT_EQ(timePointOf(86400.5), sys_days{year{2001} / January / 2} + milliseconds{500});
    EXPECT_EQ(timestampOf(sys_days{year{1970} / January / 1}), -978307200.0);
}

// --- The fallback store ------------------------------------------------------------------------

TEST(UnavailableTrustStoreTest, KnowsNoDeviceAndRefusesEveryChange) {
    UnavailableTrustStore store;
    EXPECT_THAT(store.all(), ::testing::IsEmpty());
    EXPECT_EQ(store.device(key(1)), std::nullopt);
    EXPECT_THROW(store.add(device("a", 1)), UnavailableTrustStore::Unavailable);
    EXPECT_THROW(store.remove("a"), UnavailableTrustStore::Unavailable);
    EXPECT_THROW(store.touch("a", 1.0), UnavailableTrustStore::Unavailable);
    EXPECT_THAT(store.all(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace vantorel
