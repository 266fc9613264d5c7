// A SOAP service round trip over the front ends' unix socket, against a
// server running in this process: the request posts an envelope with two
// parameters (CONTENT_TYPE "text/xml", the envelope as CONTENT), the page
// decodes it with kelSoapDecode and answers with kelSoapResponse. Beside it
// the hello-world page over the same road. Prints requests per second and
// the service's time as a multiple of the plain page's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/roundtrip_kit.h"
#include "bench/zarv_request.h"
#include "tests/support/fe_client.h"

namespace {

const char kService[] =
    "<kelSoapDecode Content=\"#cgi.CONTENT#\" As=req></kelSoapDecode>"
    "<kelSoapResponse Method=\"Add\" MethodURI=\"urn:calc\">"
    "<kelSoapParam Name=\"sum\" Value=\"#req.Parameters.a.GetText() + req.Parameters.b.GetText()#\""
    " Type=\"int\"></kelSoapResponse>";

const char kEnvelope[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "  <SOAP-ENV:Body>\r\n"
    "    <m:Add xmlns:m=\"urn:calc\">\r\n"
    "      <a>2</a>\r\n"
    "      <b>3</b>\r\n"
    "    </m:Add>\r\n"
    "  </SOAP-ENV:Body>\r\n"
    "</SOAP-ENV:Envelope>\r\n";

bool startServer() {
    return zarvbench::startSiteServer({{"hello.kls", "Hello, world\n"}, {"add.kls", kService}});
}

void BM_helloPage(benchmark::State& state) {
    zarvbench::runPageRequests(state, startServer(), "/hello.kls", "Hello, world");
}

void BM_soapService(benchmark::State& state) {
    if (!startServer()) {
        state.SkipWithError("the server could not start");
        return;
    }
    zarvtest::FeClient client;
    int fd = zarvbench::connectUnixRetrying(zarvtest::kFrontEndSocket);
    if (fd < 0) {
        state.SkipWithError("cannot connect to the front-end socket");
        return;
    }
    client.adopt(fd);
    zarvtest::FeRequest request = zarvbench::pageRequest("/add.kls");
    request.cgi.push_back({20, "text/xml"});  // CONTENT_TYPE
    request.cgi.push_back({41, kEnvelope});   // CONTENT
    for (auto _ : state) {
        zarvtest::FeReply reply = client.exchange(request);
        if (!reply.ended ||
            reply.page().find("<sum xsi:type=\"xsd:int\">5</sum>") == std::string::npos) {
            state.SkipWithError("the service failed or answered wrongly");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_helloPage)->UseRealTime();
BENCHMARK(BM_soapService)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    zarvbench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    zarvbench::removeSite();
    auto hello = reporter.seconds.find("BM_helloPage/real_time");
    auto soap = reporter.seconds.find("BM_soapService/real_time");
    if (hello == reporter.seconds.end() || soap == reporter.seconds.end() || hello->second <= 0 ||
        soap->second <= 0) {
        return 0;
    }
    std::printf("\nplain page: %.0f requests per second\n", 1.0 / hello->second);
    std::printf(
        "SOAP service (decode, two parameters, response): %.0f requests per second, "
        "%.1fx the plain page's time\n",
        1.0 / soap->second, soap->second / hello->second);
    return 0;
}
