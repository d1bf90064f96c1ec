#include <gtest/gtest.h>

#include <cstring>

#include "launcher/health_address.h"

namespace {

struct DeriveCase {
    std::vector<std::string> files;  // start.ini, then start.d's files in order
    HealthAddressParse result;
    std::wstring text;
};

TEST(HealthAddress, DerivedFromTheJettyBaseAsJettyReadsIt)
{
    using P = HealthAddressParse;
    const DeriveCase cases[] = {
        {{"--module=http\njetty.http.host=127.0.0.1\njetty.http.port=8080\n"}, P::kAddress, L"http://127.0.0.1:8080/"},
        {{"# --module=http\n"}, P::kOff, L""},
        {{"--module=deploy, http ,jsp"}, P::kAddress, L"http://127.0.0.1:8080/"},
        {{"--modules=http-forwarded\r\njetty.http.host=0.0.0.0\r\n"}, P::kAddress, L"http://127.0.0.1:8080/"},
        {{"--module=deploy\n", "--module=http\njetty.http.port=9090\n"}, P::kAddress, L"http://127.0.0.1:9090/"},
        // A later file wins; "?=" only fills what is unset; -D sets too.
        {{"--module=http\njetty.http.port=8081\n", "jetty.http.port=8082\n"}, P::kAddress, L"http://127.0.0.1:8082/"},
        {{"--module=http\njetty.http.port=8081\n", "jetty.http.port?=8082\n"}, P::kAddress, L"http://127.0.0.1:8081/"},
        {{"--module=http2c\n-Djetty.http.port=7070\n-Djetty.http.host=10.1.2.3"}, P::kAddress, L"http://10.1.2.3:7070/"},
        // The old names, and the new ones winning over them.
        {{"--module=proxy-protocol\njetty.port=6060\njetty.host=10.0.0.7\n"}, P::kAddress, L"http://10.0.0.7:6060/"},
        {{"--module=http\njetty.port=6060\njetty.http.port=6061\n"}, P::kAddress, L"http://127.0.0.1:6061/"},
        {{"--module=http\njetty.http.host=::\n"}, P::kAddress, L"http://[::1]:8080/"},
        {{"--module=http\njetty.http.host=web.example.com\n"}, P::kHostName, L""},
        {{"--module=http\njetty.http.port=${port}\n"}, P::kMalformed, L""},
        {{"--module=http\njetty.http.port=70000\n"}, P::kMalformed, L""},
        {{"--module=https\n"}, P::kOff, L""},
    };
    for (const DeriveCase& c : cases) {
        HealthAddress address;
        EXPECT_EQ(DeriveHealthAddress(c.files, address), c.result) << c.files.back();
        if (c.result == HealthAddressParse::kAddress)
            EXPECT_EQ(address.text, c.text) << c.files.back();
    }
}

TEST(HealthAddress, ConfiguredUrl)
{
    using P = HealthAddressParse;
    const struct {
        const wchar_t* value;
        HealthAddressParse result;
        const wchar_t* text;
    } cases[] = {
        {L"http://127.0.0.1:8080/ui/health?full=1", P::kAddress, L"http://127.0.0.1:8080/ui/health?full=1"},
        {L"HTTP://localhost", P::kAddress, L"http://127.0.0.1:80/"},
        {L"https://10.0.0.5#top", P::kAddress, L"https://10.0.0.5:443/"},
        {L"http://:9000?x", P::kAddress, L"http://127.0.0.1:9000/?x"},
        // IPv6 literals: in brackets, "[::]" probed at ::1, written in their shortest form.
        {L"http://[::1]:8080/", P::kAddress, L"http://[::1]:8080/"},
        {L"http://[::]", P::kAddress, L"http://[::1]:80/"},
        {L"http://[2001:DB8:0:0:1:0:0:1]:81/", P::kAddress, L"http://[2001:db8::1:0:0:1]:81/"},
        {L"http://[::ffff:10.1.2.3]/", P::kAddress, L"http://[::ffff:a01:203]:80/"},
        {L"http://[1:2:3:4:5:6:7:8]/", P::kAddress, L"http://[1:2:3:4:5:6:7:8]:80/"},
        {L"NONE", P::kOff, nullptr}, {L"", P::kMalformed, nullptr},
        {L"http://admin:secret@127.0.0.1/", P::kMalformed, nullptr}, {L"ftp://127.0.0.1/", P::kMalformed, nullptr},
        {L"http://127.0.0.1:0/", P::kMalformed, nullptr}, {L"http://127.0.0.1:8080/a b", P::kMalformed, nullptr},
        {L"http://127.0.0.1:8080/\r\nX-Injected: 1", P::kMalformed, nullptr},
        {L"http://256.0.0.1/", P::kHostName, nullptr}, {L"http://ui.example.com:8080/", P::kHostName, nullptr},
        {L"http://::1/", P::kMalformed, nullptr}, {L"http://[::1/", P::kMalformed, nullptr},
        {L"http://[fe80::1%25eth0]/", P::kMalformed, nullptr}, {L"http://[1.2.3.4]/", P::kMalformed, nullptr},
        {L"http://[1::2::3]/", P::kMalformed, nullptr}, {L"http://[1:2:3:4:5:6:7:8:9]/", P::kMalformed, nullptr},
        {L"http://[1:2:3:4:5:6:7::8]/", P::kMalformed, nullptr}, {L"http://[12345::]/", P::kMalformed, nullptr},
    };
    for (const auto& c : cases) {
        HealthAddress address;
        EXPECT_EQ(ParseHealthUrl(c.value, address), c.result) << c.value;
        if (c.text != nullptr)
            EXPECT_EQ(address.text, c.text);
    }
    HealthAddress address;
    ASSERT_EQ(ParseHealthUrl(L"http://10.1.2.3:8443/status", address), P::kAddress);
    EXPECT_FALSE(IsLoopback(address.ip));
    EXPECT_EQ(ComposeHealthRequest(address),
              "GET /status HTTP/1.1\r\nHost: 10.1.2.3:8443\r\nUser-Agent: ovwebui-health\r\nAccept: */*\r\n"
              "Connection: close\r\n\r\n");
    ASSERT_EQ(ParseHealthUrl(L"http://[::1]:8080/", address), P::kAddress);
    EXPECT_TRUE(IsLoopback(address.ip));
    EXPECT_EQ(address.hostHeader, "[::1]:8080");
}

TEST(HealthAddress, StatusLine)
{
    const struct {
        const char* answer;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 401\r\n", 401},  {"HTTP/1.1 503 Busy", 503},
        {"HTTP/1.1 30", kStatusIncomplete}, {"HTT", kStatusIncomplete}, {"", kStatusIncomplete},
        {"SSH-2.0-OpenSSH\r\n", kNotHttp}, {"HTTP/1.1 2x0 OK", kNotHttp}, {"HTTP/1.1 2000 OK", kNotHttp},
        {"HTTP/11111.1 200 OK", kNotHttp}, {"HTTP/1.1 050 Low", kNotHttp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHttpStatusLine(c.answer, strlen(c.answer)), c.status) << c.answer;
}

}  // namespace
