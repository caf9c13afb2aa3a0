#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>

#include "unit/keychain_folder.hpp"
#include "vantorel/keychain_error.hpp"
#include "vantorel/keychain_identity_store.hpp"

namespace vantorel {
namespace {

using testing::entriesOf;
using testing::FileSizeLimitOfZero;
using testing::inodeOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

constexpr const char* kService = "com.example.identity";

class KeychainIdentityStoreTest : public ::testing::Test {
  protected:
    TemporaryFolder temp;
    std::filesystem::path itemPath = temp.path() / kService / "static-key";

    KeychainIdentityStore store() { return KeychainIdentityStore(kService, temp.path()); }
};

Bytes rawOf(const X25519PrivateKey& key) {
    const auto raw = key.raw();
    return Bytes(raw.begin(), raw.end());
}

TEST_F(KeychainIdentityStoreTest, CreatesTheKeyOnceAndThenOnlyReadsIt) {
    const X25519PrivateKey created = store().loadOrCreate();
    EXPECT_EQ(readFile(itemPath), rawOf(created));
    const ino_t inode = inodeOf(itemPath);

    const X25519PrivateKey loaded = store().loadOrCreate();  // as on the next start
    EXPECT_EQ(rawOf(loaded), rawOf(created));
    EXPECT_EQ(loaded.publicKey(), created.publicKey());
    EXPECT_EQ(inodeOf(itemPath), inode);  // every write makes a new file, so none happened

    // Another service is another identity.
    const X25519PrivateKey other = KeychainIdentityStore("com.example.other", temp.path()).loadOrCreate();
    EXPECT_NE(other.publicKey(), created.publicKey());
}

TEST_F(KeychainIdentityStoreTest, LoadsAStoredKeyAsItsRawScalar) {
    // RFC 7748 section 6.1, Alice's private key and the public key it gives.
    const Bytes alice = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                         0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                         0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
    writeFile(itemPath, std::string(alice.begin(), alice.end()));
    EXPECT_EQ(toHex(store().loadOrCreate().publicKey().raw()),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST_F(KeychainIdentityStoreTest, AStoredItemThatIsNoKeyIsAnErrorAndStays) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
        SCOPED_TRACE(length);
        const std::string stored(length, '\x42');
        writeFile(itemPath, stored);
        const ino_t inode = inodeOf(itemPath);
        try {
            (void)store().loadOrCreate();
            FAIL() << "loaded a key";
        } catch (const KeychainIdentityStore::InvalidStoredKey& error) {
            EXPECT_FALSE(error.description().empty());
        }
        EXPECT_EQ(readFile(itemPath), Bytes(stored.begin(), stored.end()));
        EXPECT_EQ(inodeOf(itemPath), inode);
    }
}

TEST_F(KeychainIdentityStoreTest, AFailedWriteStoresNothingAndTheNextCallTriesAgain) {
    {
        const FileSizeLimitOfZero noWrites;
        EXPECT_THROW(
            try { (void)store().loadOrCreate(); } catch (const KeychainError& error) {
                EXPECT_EQ(error, KeychainError::status(-EFBIG));
                throw;
            },
            KeychainError);
    }
    EXPECT_THAT(entriesOf(temp.path() / kService), ::testing::IsEmpty());

    const X25519PrivateKey key = store().loadOrCreate();
    EXPECT_EQ(readFile(itemPath), rawOf(key));
}

TEST_F(KeychainIdentityStoreTest, AKeyInPlaceOnDiskIsReturnedEvenWhenTheFolderSyncFails) {
    std::optional<X25519PrivateKey> created;
    {
        const testing::FolderSyncFails failingSync;
        created = store().loadOrCreate();
        EXPECT_EQ(testing::FolderSyncFails::attempts(), 1);
    }
    // The key this start uses is the one the next start loads.
    EXPECT_EQ(rawOf(store().loadOrCreate()), rawOf(*created));
}

TEST_F(KeychainIdentityStoreTest, AnUnreadableItemIsAnErrorAndNoKeyIsMade) {
    writeFile(temp.path() / kService, "a file where the folder belongs");
    EXPECT_THROW(
        try { (void)store().loadOrCreate(); } catch (const KeychainError& error) {
            EXPECT_EQ(error, KeychainError::status(-ENOTDIR));
            throw;
        },
        KeychainError);
    EXPECT_EQ(readFile(temp.path() / kService), bytesOf("a file where the folder belongs"));
}

}  // namespace
}  // namespace vantorel
