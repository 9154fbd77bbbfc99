// The createNCRequests arguments of an asynchronous start against outside readers: each
// decodes with Erlang's ASN.1 compiler as the server's RequestInfoList of the module
// VX-NC-ASN1, with the handles in the server's form, and openssl asn1parse reads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "erlang_test_support.h"
#include "hi_manual_clock.h"
#include "nci_async_double.h"
#include "pmi/Scheduler.h"

namespace {

using namespace ncitest;

// One start with three places on two MISes yields two createNCRequests arguments. Each passes
// through a hex file into Erlang, and the decoded handles are compared with those the double
// recorded in io.sent; the clock then ends the start.
TEST(NciAsyncOutside, CreateArgumentsDecodeAsTheServersRequestList) {
    VX_REQUIRE_ERLANG();
    HiManualClock clock;
    DoubleWorld w;
    w.add_containers();
    DataUnit err;
    ASSERT_TRUE(nci_init(w.p, err)) << str(err);
    AsyncDoubleIO io;
    NCAsyncIO::install(&io);
    const std::string hier = "/systemId=name:\"top\"/serverTableType=1/systemId=name:\"sub\"";
    for (const std::string& m : {hier, std::string("plain")}) {
        io.templates[m] = {"t"};
        io.managers.insert({m, "t"});
    }
    NCTopoInfoList l;
    // The same MIS twice: its two places share one request, so three places give two arguments,
    // not three.
    l.add_topo_info(0, du(hier));
    l.add_topo_info(0, du(hier));
    l.add_topo_info(0, DataUnit("plain"));
    Outcome out;
    nci_async_request_start("t", l, Callback(&on_done, &out), "tag", 5);
    // Each round may queue further events, so several rounds run before the arguments are counted.
    for (int i = 0; i < 10; ++i) dispatch_recursive(0);
    ASSERT_EQ(io.args.size(), 2u);

    erltest::TempDir dir("nci_async_outside");
    ASSERT_FALSE(dir.path.empty());
    std::filesystem::copy_file(VX_NC_ASN1_MODULE, dir.path / "VX-NC-ASN1.asn");
    erltest::copy_cmip_modules(dir.path);  // the module imports ObjectInstance from CMIP-1
    {
        std::ofstream in(dir.path / "in.txt");
        // One line per argument keeps the order, so output line i belongs to io.args[i] and
        // io.sent[i].
        for (const Asn1Value& a : io.args) in << erltest::hex(a) << "\n";
        std::ofstream drv(dir.path / "rt.erl");
        // The catch turns a failed decode into a DECFAIL line, so the line count still holds; ~0p
        // prints without line breaks, keeping one line per argument.
        drv << R"erl(-module(rt).
-export([main/0]).
unhex(H) -> << <<(list_to_integer([A,B],16))>> || <<A,B>> <= list_to_binary(H) >>.
main() ->
  {ok, B} = file:read_file("in.txt"),
  Ls = [L || L <- string:split(binary_to_list(B), "\n", all), L =/= ""],
  Out = [case catch 'VX-NC-ASN1':decode('RequestInfoList', unhex(L)) of
           {ok, T} -> io_lib:format("ok ~0p~n", [[H || {'NcRequest', H, _} <- T]]);
           E -> io_lib:format("DECFAIL ~0p~n", [E])
         end || L <- Ls],
  file:write_file("out.txt", Out).
)erl";
    }
    ASSERT_TRUE(erltest::run_erlang(dir.path, {"-bber VX-NC-ASN1.asn"}, "rt"))
        << std::ifstream(dir.path / "erlc.log").rdbuf();
    std::ifstream outf(dir.path / "out.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(outf, line);) lines.push_back(line);
    // Fatal on mismatch, because the loop below uses the line index on io.sent.
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("ok [", 0), 0u) << lines[i];
        for (const std::string& h : io.sent[i].second) {
            std::string quoted;  // as Erlang prints it
            // Erlang escapes quotes inside a printed binary: name:"top" appears as name:\"top\".
            for (char c : h) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            EXPECT_NE(lines[i].find("<<\"" + quoted + "\">>"), std::string::npos)
                << h << " in " << lines[i];
        }
        // hier contains a serverTableType part, which must not reach the encoded handles.
        EXPECT_EQ(lines[i].find("serverTableType"), std::string::npos) << lines[i];
    }

    if (erltest::on_path("openssl")) {
        for (size_t i = 0; i < io.args.size(); ++i) {
            std::string f = (dir.path / ("arg" + std::to_string(i) + ".der")).string();
            DataUnit d = io.args[i];
            // The temporary stream closes at the end of this statement, so the bytes are on disk
            // before openssl opens the file.
            std::ofstream(f, std::ios::binary)
                .write(reinterpret_cast<const char*>(static_cast<const unsigned char*>(d)),
                       d.size());
            std::string cmd =
                "openssl asn1parse -inform DER -in '" + f + "' > '" + f + ".txt' 2>&1";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << std::ifstream(f + ".txt").rdbuf();
            std::stringstream parsed;
            parsed << std::ifstream(f + ".txt").rdbuf();
            EXPECT_NE(parsed.str().find("cons: SET"), std::string::npos) << parsed.str();
        }
    }
    for (int i = 0; i < 10; ++i) dispatch_recursive(0);
    // 6000 ms passes the start's limit of 5 s. The test delivers no creation report, so the
    // time-out has to run the callback, while out still exists.
    clock.advance(6000);
    for (int i = 0; i < 10; ++i) dispatch_recursive(0);
    EXPECT_EQ(out.calls, 1);
    // The installed pointer refers to the local io, so it is cleared before io goes out of scope.
    NCAsyncIO::install(nullptr);
    delete NCDefines::pNCIEnv;
    // These static pointers outlive the test; left set, pNCIEnv would point at the deleted object.
    NCDefines::pNCIEnv = nullptr;
    NCDefines::pNCEnvElemInit = nullptr;
}

}  // namespace
