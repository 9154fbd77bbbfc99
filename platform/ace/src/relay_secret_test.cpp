/*
 * Checks the relay secret against real files in a temporary folder that is made for each fixture
 * test and removed after it. The tests let load_or_make produce a good file, then alter its text,
 * mode or kind and expect load to refuse it with a reason. Authentication values are altered in
 * the same way and put to matches. The last test stands apart from the fixture and changes
 * VX_RUNTIME for the process, restoring it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ace/RelaySecret.h"

namespace {

class RelaySecretFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vx_relay_secret_XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir_ = tmpl;
        // The data folder is not made here, so the first load_or_make has to create it.
        path_ = dir_ + "/data/" + RelaySecret::kFileName;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string text() const {
        std::ifstream f(path_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The old file is unlinked first, so a read-only one from an earlier case is not in the way;
    // chmod then sets the mode regardless of the umask.
    void write(const std::string& t, mode_t mode = 0600) const {
        ::unlink(path_.c_str());
        std::ofstream(path_) << t;
        ::chmod(path_.c_str(), mode);
    }
    std::string dir_, path_;
};

// The first start makes the file (and its folder) private to the user; later starts,
// and a second maker, read the same secret.
TEST_F(RelaySecretFile, MadeOnceThenRead) {
    RelaySecret a, b;
    std::string why;
    EXPECT_FALSE(a.load(path_, why));
    EXPECT_NE(why.find(path_), std::string::npos) << why;
    ASSERT_TRUE(a.load_or_make(path_, why)) << why;
    struct stat st;
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dir_ + "/data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string made = text();
    EXPECT_EQ(made.rfind("vx relay secret 1\n", 0), 0u) << made;
    // 64 digits and a newline make 65, 8 checksum digits and a newline make 9.
    EXPECT_EQ(made.size(), std::string("vx relay secret 1\n").size() + 65 + 9);
    ASSERT_TRUE(b.load_or_make(path_, why)) << why;
    EXPECT_EQ(text(), made) << "made again";
    EXPECT_TRUE(b.matches(a.authentication_value()));
    // Nothing but the file is left in the folder.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_ + "/data")) ++n;
    EXPECT_EQ(n, 1u);
    // Another folder makes another secret.
    RelaySecret c;
    // This file sits directly in dir_, which exists already, so mkdir's EEXIST has to be accepted.
    ASSERT_TRUE(c.load_or_make(dir_ + "/other", why)) << why;
    EXPECT_FALSE(c.matches(a.authentication_value()));
}

// Files that are open to others, not plain files, or not a secret of this format are
// refused; the reason names the file and never the secret.
TEST_F(RelaySecretFile, FilesRefused) {
    RelaySecret made;
    std::string why;
    ASSERT_TRUE(made.load_or_make(path_, why)) << why;
    const std::string good = text();
    const std::string hex = good.substr(18, 64);
    std::string bad_crc = good;
    // The last character is the newline, so size() - 2 is the last checksum digit.
    bad_crc[good.size() - 2] = bad_crc[good.size() - 2] == '0' ? '1' : '0';
    std::string bad_key = good;
    // Offset 18 is the first key digit, after the 17-character header and its newline. The new
    // digit is valid hex, so only the checksum can refuse it.
    bad_key[18] = bad_key[18] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        bool ok;
    } cases[] = {
        {"as made", good, 0600, true},
        {"read-only", good, 0400, true},
        {"group may read", good, 0640, false},
        {"others may read", good, 0604, false},
        {"group may write", good, 0620, false},
        {"others may run", good, 0601, false},
        {"another version", "vx relay secret 2\n" + good.substr(18), 0600, false},
        {"a changed octet", bad_key, 0600, false},
        {"a changed checksum", bad_crc, 0600, false},
        {"no last newline", good.substr(0, good.size() - 1), 0600, false},
        {"a line more", good + "x\n", 0600, false},
        {"upper-case digits", "vx relay secret 1\n" + std::string(64, 'A') + good.substr(82), 0600,
         false},
        {"short key", "vx relay secret 1\n" + hex.substr(2) + good.substr(82), 0600, false},
        {"empty", "", 0600, false},
        {"long", good + std::string(400, '\n'), 0600, false},
    };
    // Each case starts with a new object, so nothing carries over from the one before. The long
    // text has 92 + 400 = 492 characters, past the 256 that load accepts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.text, c.mode);
        RelaySecret s;
        why.clear();
        EXPECT_EQ(s.load(path_, why), c.ok) << why;
        EXPECT_EQ(s.present(), c.ok);
        if (!c.ok) {
            EXPECT_NE(why.find(path_), std::string::npos) << why;
            EXPECT_EQ(why.find(hex), std::string::npos) << why;
            EXPECT_FALSE(s.matches(made.authentication_value()));
        } else {
            EXPECT_TRUE(s.matches(made.authentication_value()));
        }
    }
    // A symbolic link to a good file, and a folder, are not the file.
    write(good);
    // The target keeps its good text and mode, so the link alone is the ground for refusal.
    ASSERT_EQ(::rename(path_.c_str(), (dir_ + "/real").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ + "/real").c_str(), path_.c_str()), 0);
    RelaySecret s;
    EXPECT_FALSE(s.load(path_, why));
    EXPECT_FALSE(s.load_or_make(path_, why)) << "a link is not replaced";
    ::unlink(path_.c_str());
    // Owner and mode 0700 would pass, so the folder is refused for not being a regular file.
    ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
    EXPECT_FALSE(s.load_or_make(path_, why));
    EXPECT_FALSE(s.load("", why));
}

// Only the exact value matches: the bitstring alternative with the 256 bits.
TEST_F(RelaySecretFile, AuthenticationValues) {
    RelaySecret s;
    std::string why;
    ASSERT_TRUE(s.load_or_make(path_, why)) << why;
    const Asn1Value mine = s.authentication_value();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine.tag(), TAG_CONT(1));
    unsigned char bits[64] = {};
    unsigned long len = sizeof bits * 8;
    ASSERT_TRUE(mine.decode_bits(bits, len));
    ASSERT_EQ(len, 256u);
    // Builds a variant of the secret's value; flip names the octet whose low bit is inverted, and
    // -1 changes none.
    auto with = [&](const Asn1Tag& tag, unsigned long nbits, int flip) {
        unsigned char b[64];
        std::memcpy(b, bits, sizeof b);
        if (flip >= 0) b[flip] ^= 1;
        Asn1Value v;
        v.encode_bits(tag, b, nbits);
        return v;
    };
    // as_text carries the same 32 octets under the other tag. constructed has the right tag but
    // holds a component, so matches must refuse it before decoding bits.
    Asn1Value as_text, constructed;
    as_text.encode_octets(TAG_CONT(0), bits, 32);
    constructed.start_construct(TAG_CONT(1), 0);
    constructed.add_component(as_text);
    struct Case {
        const char* what;
        Asn1Value v;
        bool ok;
    } cases[] = {
        {"the secret", with(TAG_CONT(1), 256, -1), true},
        {"first octet changed", with(TAG_CONT(1), 256, 0), false},
        {"last octet changed", with(TAG_CONT(1), 256, 31), false},
        {"a bit short", with(TAG_CONT(1), 255, -1), false},
        {"an octet more", with(TAG_CONT(1), 264, -1), false},
        {"as the charstring alternative", as_text, false},
        {"constructed", constructed, false},
        {"none", Asn1Value(), false},
    };
    // The 264-bit value fits the 64-octet buffer in matches, so it is the length comparison that
    // has to refuse it.
    for (const Case& c : cases) EXPECT_EQ(s.matches(c.v), c.ok) << c.what;
    RelaySecret none;
    EXPECT_FALSE(none.matches(mine));
    EXPECT_FALSE(none.authentication_value());
    s.clear();
    EXPECT_FALSE(s.matches(mine));
}

TEST(RelaySecretPath, UnderTheRuntimeFolder) {
    const char* old = std::getenv("VX_RUNTIME");
    // Copied because setenv may invalidate the string old points to; afterwards old only tells
    // whether the variable was set.
    std::string keep = old ? old : "";
    setenv("VX_RUNTIME", "/opt/vx", 1);
    EXPECT_EQ(RelaySecret::default_path(), "/opt/vx/data/vx_mis_relay.secret");
    unsetenv("VX_RUNTIME");
    EXPECT_EQ(RelaySecret::default_path(), "");
    if (old) setenv("VX_RUNTIME", keep.c_str(), 1);
}

}  // namespace
