// SSH logins against a real OpenSSH sshd on 127.0.0.1: the known-hosts
// question and file, expected fingerprints, password and key
// authentication, and the shell on a "korvex" PTY.
#include "login_driver.h"

#include "net/knownhosts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace logintest;

namespace {

// What the host key dialog showed: its title and its lines.
struct HostKeyAsk {
    // title is the dialog's title; text joins every Label control's text in control order, one per
    // line, with no newline before the first or after the last.
    std::string title, text;
};

// Reads the whole file into a string. When the file cannot be opened, the stream yields nothing
// and the result is empty, so failure messages still print.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// SHA-1 of the key blob in a .pub file, as "xx:xx:...".
// The SHA256 fingerprint as ssh-keygen -lf prints it.
std::string sha256Of(const std::string& pubFile)
{
    // ssh-keygen -lf prints "bits fingerprint comment type". awk keeps the second field and tr
    // drops the newline, giving e.g. "SHA256:..." in the form the dialog text is compared against.
    // If the command fails, the result stays empty.
    std::string line;
    kvxtest::runCommand("ssh-keygen -lf '" + pubFile + "' | awk '{print $2}' | tr -d '\\n'", &line);
    return line;
}

// Takes the base64 blob (second field of the .pub line), decodes it, hashes it with sha1sum and
// keeps the 40 hex digits. The loop then inserts a colon before every pair after the first, so 40
// digits become 20 pairs and 19 colons, 59 characters in all. The i + 1 < size test drops a
// trailing odd digit.
std::string fingerprintOf(const std::string& pubFile)
{
    std::string hex;
    kvxtest::runCommand("awk '{print $2}' '" + pubFile + "' | base64 -d | sha1sum | cut -c1-40", &hex);
    std::string out;
    for (size_t i = 0; i + 1 < hex.size() && i < 40; i += 2) {
        if (!out.empty()) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

// Per-test login fixture. It has its own empty known_hosts file, a dialog policy that records host
// key questions and fills in password prompts, and helpers for one login/shell/logout cycle. asks
// and dialogs accumulate across logins of the same fixture, so later checks compare against
// running totals.
struct SshEnv : LoginEnv {
    kvxtest::SshServer server;
    std::string knownHosts;
    // Counts every dialog that is not the host key question, i.e. each password or login prompt
    // shown.
    int dialogs = 0;
    std::string password = kvxtest::TEST_PASSWORD;
    // Returned from the host key dialog; tests switch it to PID_CANCEL or SSH_HOSTKEY_ONCE before
    // login().
    int32_t answer = SSH_HOSTKEY_SAVE;
    std::vector<HostKeyAsk> asks;
    std::vector<uint32_t> passwordFlags;   // the password field's flags, each time asked

    SshEnv(const std::string& name) : LoginEnv(name)
    {
        // The file is created empty so a first login finds "not found" rather than an unreadable
        // file, which the missing-file test shows ends the login with -6.
        knownHosts = dir + "/known_hosts";
        std::ofstream(knownHosts).close();
        cfgSetString("Hosts", "SSHKnownHostsFile", knownHosts.c_str());
        // The host key dialog is recognised by id and answered with answer without touching the
        // password. Any other dialog counts as a prompt: each Password control gets password,
        // truncated to its textSize, and its flags are recorded.
        headlessSetDialogPolicy([this](PDlgForm& dialog) {
            if (dialog.id == SSH_HOSTKEY_DIALOG_ID) {
                HostKeyAsk a{dialog.title, ""};
                for (int i = 0; i < dialog.count; ++i)
                    if (dialog.controls[i].kind == PCtlKind::Label)
                        a.text += (a.text.empty() ? "" : "\n") + std::string(dialog.controls[i].label);
                asks.push_back(a);
                return answer;
            }
            ++dialogs;
            for (int i = 0; i < dialog.count; ++i)
                if (dialog.controls[i].kind == PCtlKind::Password) {
                    std::snprintf(dialog.controls[i].text, (size_t)dialog.controls[i].textSize, "%s", password.c_str());
                    passwordFlags.push_back(dialog.controls[i].flags);
                }
            return (int32_t)PID_OK;
        });
    }

    // Host entry 00 is pointed at the loopback address and the server's port only after the server
    // started; on failure server.error holds the reason.
    bool start(const kvxtest::SshServerOptions& options)
    {
        if (!kvxtest::startSshServer(server, options)) return false;
        cfgSetString("Hosts", "H00", "127.0.0.1");
        cfgSetString("Hosts", "SSHPort00", std::to_string(server.port).c_str());
        return true;
    }

    // A non-negative result is wrapped with the session into host.d, and loginAtWrite is set.
    // Negative results seen here are -6 (host key refused or file unreadable), -7 (authentication
    // failed or cancelled) and -8 (no usable method). The EXPECT ties success to a session being
    // returned and failure to none.
    int login()
    {
        LIBSSH2_SESSION* session = nullptr;
        int s = comHostLogin("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_SSH, host.wnd, &session);
        if (s >= 0) {
            host.d = comNewDescriptor(KVX_DESC_SSH, s, session);
            host.loginAtWrite = true;
        }
        EXPECT_EQ(s >= 0, session != nullptr);
        return s;
    }

    // The shell answers on the PTY the login asked for.
    void expectShell()
    {
        ASSERT_NE(host.d, nullptr);
        // -100 is the pending value that logout() restores; the wait ends once the login reports
        // anything else, and only 1 counts as success.
        ASSERT_TRUE(pumpUntil([&] { return host.loginResult != -100; }));
        ASSERT_EQ(host.loginResult, 1) << boxTexts();
        // The echoed line proves the shell runs as the test user with TERM=korvex and a 24 rows by
        // 80 columns terminal; ":end" marks the end of the expected output.
        ASSERT_TRUE(runShell(host, "echo TERM=$TERM user=$(id -un) size=$(stty size):end\n",
                             std::string("TERM=korvex user=") + kvxtest::TEST_USER + " size=24 80:end"))
            << host.received << boxTexts();
    }

    // Resets the host to the state login() and expectShell() expect, so a second login in the same
    // test starts clean.
    void logout()
    {
        if (!host.d) return;
        korvexClose(host.d);
        destroy(host.d);
        host.d = nullptr;
        host.loginResult = -100;
        host.received.clear();
    }

    // Returns a copy of every question asked so far in this fixture, not just those of the last
    // login.
    std::vector<HostKeyAsk> questions() const { return asks; }
    // The server's keys are filed under this name (its port is not 22).
    std::string name() const { return "[127.0.0.1]:" + std::to_string(server.port); }

    // Compares each box's whole text, so a prefix or partial match does not count.
    bool boxShown(const std::string& text) const
    {
        for (const auto& b : headlessBoxes())
            if (b.text == text) return true;
        return false;
    }
};

// Whether OpenSSH finds a key for name in the file (the line into *line).
bool knownByKeygen(const std::string& file, std::string* line, const std::string& name)
{
    // ssh-keygen -F exits with 0 only when an entry for name exists. Its output puts a "# Host ...
    // found" header line before the entry, which is why the tests search for "\n" followed by the
    // name.
    return kvxtest::runCommand("ssh-keygen -F '" + name + "' -f '" + file + "'", line) == 0;
}

} // namespace

TEST(SshHost, UnknownRsaHostAsksAddsKeyAndIsKnownNextTime)
{
    SshEnv env("login-ssh-unknown");
    ASSERT_TRUE(env.start({})) << env.server.error;

    ASSERT_GE(env.login(), 0) << boxTexts();
    auto q = env.questions();
    ASSERT_EQ(q.size(), 1u) << boxTexts();
    EXPECT_EQ(q[0].title, "Unknown SSH host");
    EXPECT_EQ(q[0].text, "The authenticity of host '" + env.name() + "' can't be established.\nThe host was not found in file " +
                             env.knownHosts + "\nRSA key fingerprint is " + sha256Of(env.server.rsaHostKey + ".pub") + ".");
    // Guards the comparison above: an empty fingerprint from a failed ssh-keygen would otherwise
    // make both sides of the text check degrade together.
    EXPECT_EQ(sha256Of(env.server.rsaHostKey + ".pub").rfind("SHA256:", 0), 0u);
    // One dialog, then the password: no box before or after it.
    EXPECT_TRUE(headlessBoxes().empty()) << boxTexts();
    ASSERT_EQ(env.passwordFlags.size(), 1u);
    // PDC_FOCUS is a bit in the field's flags, so only a non-zero AND is checked.
    EXPECT_NE(env.passwordFlags[0] & PDC_FOCUS, 0u) << "the password field has the focus";
    ASSERT_FALSE(headlessDialogs().empty());
    EXPECT_EQ(headlessDialogs().back().title, "SSH login to 127.0.0.1");
    env.expectShell();

    std::string line;
    ASSERT_TRUE(knownByKeygen(env.knownHosts, &line, env.name())) << slurp(env.knownHosts);
    // The saved line must use the bracketed name with port and the ssh-rsa type.
    EXPECT_NE(line.find("\n" + env.name() + " ssh-rsa "), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("Added by KORVEX user ") + kvxtest::TEST_USER), std::string::npos) << line;

    // A second login after logout must find the saved key: no box appears and the shell works
    // again.
    env.logout();
    headlessClearBoxes();
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_TRUE(headlessBoxes().empty()) << boxTexts();
    env.expectShell();
}

TEST(SshHost, Ed25519KeyIsWrittenAndNamedWithItsType)
{
    SshEnv env("login-ssh-ed25519");
    ASSERT_TRUE(env.start({.hostKeys = kvxtest::SSH_HOSTKEY_ED25519})) << env.server.error;

    ASSERT_GE(env.login(), 0) << boxTexts();
    auto q = env.questions();
    ASSERT_EQ(q.size(), 1u) << boxTexts();
    EXPECT_NE(q[0].text.find("\nED25519 key fingerprint is " + sha256Of(env.server.ed25519HostKey + ".pub") + "."),
              std::string::npos)
        << q[0].text;
    std::string line;
    ASSERT_TRUE(knownByKeygen(env.knownHosts, &line, env.name())) << slurp(env.knownHosts);
    EXPECT_NE(line.find("\n" + env.name() + " ssh-ed25519 "), std::string::npos) << line;
    env.logout();

    headlessClearBoxes();
    ASSERT_GE(env.login(), 0) << boxTexts();
    // Still one question in total: the saved ed25519 key was recognised on the second login.
    EXPECT_EQ(env.questions().size(), 1u) << boxTexts();
}

TEST(SshHost, ChangedHostKeyShowsMismatchAndNoEndsWithMinus6)
{
    SshEnv env("login-ssh-changed");
    ASSERT_TRUE(env.start({})) << env.server.error;
    // A known entry for the host with another RSA key.
    std::string other = env.dir + "/other_rsa";
    // Writes a known_hosts entry of the form "name type blob" for a freshly generated key, so the
    // host is found but its key differs.
    ASSERT_EQ(kvxtest::runCommand("ssh-keygen -q -N '' -t rsa -f '" + other + "'"), 0);
    std::string blob;
    kvxtest::runCommand("awk '{print $1\" \"$2}' '" + other + ".pub'", &blob);
    std::ofstream(env.knownHosts) << env.name() << " " << blob;
    std::string before = slurp(env.knownHosts);

    env.answer = PID_CANCEL;
    // Refusing a changed key ends the login with -6, and the file must stay byte for byte as it
    // was.
    EXPECT_EQ(env.login(), -6);
    auto q = env.questions();
    ASSERT_EQ(q.size(), 1u) << boxTexts();
    EXPECT_NE(q[0].text.find("\nThe host was found but the fingerprint does not match in file " + env.knownHosts + "\n"),
              std::string::npos)
        << q[0].text;
    EXPECT_EQ(slurp(env.knownHosts), before);

    EXPECT_EQ(q[0].title, "SSH host key changed");
    // Accept and save adds a second entry for the same host.
    env.answer = SSH_HOSTKEY_SAVE;
    headlessClearBoxes();
    ASSERT_GE(env.login(), 0) << boxTexts();
    std::string lines = slurp(env.knownHosts);
    // Exactly two newline characters are expected: the old entry stays and the accepted key is
    // added, not replaced.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    env.expectShell();
}

// A server on a port other than 22 is filed as OpenSSH files it,
// "[127.0.0.1]:PORT"; an entry for the address alone (port 22) is another
// host's, even with the same key.
TEST(SshHost, KeysOfAnotherPortAreFiledWithThePort)
{
    SshEnv env("login-ssh-port");
    ASSERT_TRUE(env.start({})) << env.server.error;
    ASSERT_NE(env.server.port, 22);
    std::string blob;
    kvxtest::runCommand("awk '{print $1\" \"$2}' '" + env.server.rsaHostKey + ".pub'", &blob);
    // An entry with the same key but no port, which must not match a server on another port.
    std::ofstream(env.knownHosts) << "127.0.0.1 " << blob;

    ASSERT_GE(env.login(), 0) << boxTexts();
    auto q = env.questions();
    ASSERT_EQ(q.size(), 1u) << "the entry without the port matched";
    EXPECT_NE(q[0].text.find("The host was not found in file"), std::string::npos) << q[0].text;
    std::string lines = slurp(env.knownHosts);
    EXPECT_NE(lines.find("\n[127.0.0.1]:" + std::to_string(env.server.port) + " ssh-rsa "), std::string::npos) << lines;
    // The portless entry must still be the first line; the new one is appended after it.
    EXPECT_EQ(lines.rfind("127.0.0.1 ssh-rsa ", 0), 0u) << "the port 22 entry stays: " << lines;
    std::string found;
    ASSERT_TRUE(knownByKeygen(env.knownHosts, &found, env.name())) << lines;
    env.expectShell();
    env.logout();

    ASSERT_GE(env.login(), 0) << boxTexts();
    // The running total stays at one: the second login found the entry with the port.
    EXPECT_EQ(env.questions().size(), 1u) << "known with its port: not asked again";
    env.expectShell();
}

// Accept once logs in and keeps the file as it was: the next login asks
// again.
TEST(SshHost, AcceptOnceLogsInWithoutSavingTheKey)
{
    SshEnv env("login-ssh-once");
    ASSERT_TRUE(env.start({})) << env.server.error;
    env.answer = SSH_HOSTKEY_ONCE;
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_EQ(env.questions().size(), 1u);
    // An empty file shows that accepting once writes nothing, so the next login is asked again.
    EXPECT_EQ(slurp(env.knownHosts), "");
    env.expectShell();
    env.logout();
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_EQ(env.questions().size(), 2u) << "not known: asked again";
}

TEST(SshHost, ExpectedFingerprintAddsKeyWithoutAskingAndIsCleared)
{
    SshEnv env("login-ssh-expected");
    ASSERT_TRUE(env.start({})) << env.server.error;
    std::string fp = fingerprintOf(env.server.rsaHostKey + ".pub");
    // 59 characters is 20 colon-separated hex pairs; anything shorter means the shell pipeline
    // failed.
    ASSERT_EQ(fp.size(), 59u);
    cfgSetString("Hosts", "SSHFingerprint00", fp.c_str());

    // A matching expected fingerprint saves the key without a question. The setting is then
    // removed from both the in-memory config and the ini file, so it applies to one login only.
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_TRUE(env.questions().empty()) << boxTexts();
    EXPECT_TRUE(knownByKeygen(env.knownHosts, nullptr, env.name()));
    char left[64];
    cfgGetString("Hosts", "SSHFingerprint00", "", left, sizeof left);
    EXPECT_STREQ(left, "");
    EXPECT_EQ(slurp(env.ini).find("SSHFingerprint00"), std::string::npos) << slurp(env.ini);
    env.expectShell();
}

TEST(SshHost, WrongExpectedFingerprintStillAsks)
{
    SshEnv env("login-ssh-wrongfp");
    ASSERT_TRUE(env.start({})) << env.server.error;
    // A well-formed 20-pair fingerprint that does not match the server's key leaves the question
    // in place; cancelling it gives -6.
    cfgSetString("Hosts", "SSHFingerprint00", "00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff:00:11:22:33");
    env.answer = PID_CANCEL;
    EXPECT_EQ(env.login(), -6);
    EXPECT_EQ(env.questions().size(), 1u) << boxTexts();
}

TEST(SshHost, MissingKnownHostsFileFailsWithReadMessage)
{
    SshEnv env("login-ssh-nofile");
    ASSERT_TRUE(env.start({})) << env.server.error;
    // The path sits under a directory that does not exist, so the file cannot be read or created.
    std::string missing = env.dir + "/no/such/file";
    cfgSetString("Hosts", "SSHKnownHostsFile", missing.c_str());
    EXPECT_EQ(env.login(), -6);
    ASSERT_FALSE(headlessBoxes().empty());
    // The box text must begin with the read message; anything after the newline is free.
    EXPECT_EQ(headlessBoxes()[0].text.rfind("The known host file " + missing + " cannot be read\n", 0), 0u)
        << boxTexts();
    EXPECT_EQ(headlessBoxes()[0].caption, "SSH");
}

TEST(SshHost, ThreeWrongPasswordsGiveMinus7)
{
    SshEnv env("login-ssh-badpw");
    ASSERT_TRUE(env.start({})) << env.server.error;
    env.password = "not-the-password";
    // Three wrong passwords mean three prompts, then -7; the last box is an ERROR whose text
    // begins as shown.
    EXPECT_EQ(env.login(), -7);
    EXPECT_EQ(env.dialogs, 3);
    ASSERT_FALSE(headlessBoxes().empty());
    const HeadlessBox& last = headlessBoxes().back();
    EXPECT_EQ(last.caption, "ERROR");
    EXPECT_EQ(last.text.rfind("Authentication by SSH public key failed [", 0), 0u) << boxTexts();
    ASSERT_FALSE(headlessDialogs().empty());
    EXPECT_EQ(headlessDialogs().back().id, 119);
    EXPECT_EQ(headlessDialogs().back().title, "SSH login to 127.0.0.1");
}

TEST(SshHost, CancelAtFirstPromptGivesMinus7)
{
    SshEnv env("login-ssh-cancel");
    ASSERT_TRUE(env.start({})) << env.server.error;
    // Replaces the fixture's policy: the host key is saved, but the first login prompt is
    // cancelled. One dialog shows that cancelling stops further attempts.
    headlessSetDialogPolicy([&](PDlgForm& dialog) {
        if (dialog.id == SSH_HOSTKEY_DIALOG_ID) return (int32_t)SSH_HOSTKEY_SAVE;
        ++env.dialogs;
        return (int32_t)PID_CANCEL;
    });
    EXPECT_EQ(env.login(), -7);
    EXPECT_EQ(env.dialogs, 1);
}

TEST(SshHost, PasswordOnSecondAttemptLogsIn)
{
    SshEnv env("login-ssh-retry");
    ASSERT_TRUE(env.start({})) << env.server.error;
    headlessSetDialogPolicy([&](PDlgForm& dialog) {
        if (dialog.id == SSH_HOSTKEY_DIALOG_ID) return (int32_t)SSH_HOSTKEY_SAVE;
        ++env.dialogs;
        // The first prompt gets a wrong password and the second the right one, so success needs
        // exactly two prompts.
        const char* pw = env.dialogs == 1 ? "wrong" : kvxtest::TEST_PASSWORD;
        for (int i = 0; i < dialog.count; ++i)
            if (dialog.controls[i].kind == PCtlKind::Password)
                std::snprintf(dialog.controls[i].text, (size_t)dialog.controls[i].textSize, "%s", pw);
        return (int32_t)PID_OK;
    });
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_EQ(env.dialogs, 2);
    env.expectShell();
}

TEST(SshHost, PublicKeyLogsInWithoutDialog)
{
    SshEnv env("login-ssh-key");
    // The server refuses passwords; with the client key configured, the login needs no prompt at
    // all.
    ASSERT_TRUE(env.start({.password = false})) << env.server.error;
    cfgSetString("Hosts", "SSHKeyFile", env.server.clientKey.c_str());
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_EQ(env.dialogs, 0);
    env.expectShell();
}

TEST(SshHost, NoUsableMethodGivesMinus8)
{
    SshEnv env("login-ssh-nomethod");
    // Only public keys, and no key file configured.
    ASSERT_TRUE(env.start({.password = false})) << env.server.error;
    EXPECT_EQ(env.login(), -8);
    EXPECT_TRUE(env.boxShown("No supported SSH authentication methods found")) << boxTexts();
}

TEST(SshHost, KeyboardInteractiveAnswersThePromptWithThePassword)
{
    SshEnv env("login-ssh-kbdint");
    // With only keyboard-interactive allowed, the single prompt's password answers the server's
    // question; the server log is printed on failure.
    ASSERT_TRUE(env.start({.password = false, .keyboardInteractive = true})) << env.server.error;
    ASSERT_GE(env.login(), 0) << boxTexts() << slurp(env.server.log);
    EXPECT_EQ(env.dialogs, 1);
    env.expectShell();
}

TEST(SshHost, EndOfFilePostsCloseOnce)
{
    SshEnv env("login-ssh-eof");
    ASSERT_TRUE(env.start({})) << env.server.error;
    ASSERT_GE(env.login(), 0) << boxTexts();
    EXPECT_EQ(env.screen.writable, 1);
    env.expectShell();
    // Exiting the remote shell ends the stream, which must close the host.
    ASSERT_TRUE(sendText(env.host, "exit\n"));
    ASSERT_TRUE(pumpUntil([&] { return env.host.closed; })) << env.host.received;
    // Reads after the end see it again; the close is not posted again.
    uint8_t buf[64];
    // Extra reads after the end hit the end again. Pumping until platPump(0) reports nothing left
    // delivers any further events, so a second close would be counted.
    for (int i = 0; i < 3; ++i) korvexRead(env.host.d, buf, sizeof buf);
    while (platPump(0) > 0) {
    }
    EXPECT_EQ(env.host.closeEvents, 1);
    EXPECT_EQ(env.host.d->closePosted, 1);
}

TEST(SshFingerprint, TextAndExpectedForms)
{
    uint8_t hash[SSH_FINGERPRINT_LEN];
    // Byte i is i*13+1, e.g. 0x01, 0x0e (14) ... 0xf8 (248), all below 256.
    for (int i = 0; i < SSH_FINGERPRINT_LEN; ++i) hash[i] = (uint8_t)(i * 13 + 1);
    char text[SSH_FINGERPRINT_TEXT];
    sshFingerprintText(hash, text);
    // The text form is lowercase hex pairs separated by colons.
    EXPECT_STREQ(text, "01:0e:1b:28:35:42:4f:5c:69:76:83:90:9d:aa:b7:c4:d1:de:eb:f8");
    EXPECT_TRUE(sshFingerprintMatches(text, hash));
    // Matching ignores case and accepts dashes as separators.
    EXPECT_TRUE(sshFingerprintMatches("01-0E-1B-28-35-42-4F-5C-69-76-83-90-9D-AA-B7-C4-D1-DE-EB-F8", hash));
    // A prefix, an empty string and a differing last byte (f9 instead of f8) must all fail.
    EXPECT_FALSE(sshFingerprintMatches("01:0e:1b", hash));
    EXPECT_FALSE(sshFingerprintMatches("", hash));
    EXPECT_FALSE(sshFingerprintMatches("01:0e:1b:28:35:42:4f:5c:69:76:83:90:9d:aa:b7:c4:d1:de:eb:f9", hash));
}
