#include "tests/support/test_certificates.h"

#include <fstream>
#include <vector>

#include "tests/support/lighttpd_site.h"

namespace zarvtest {

namespace {

bool run(const std::vector<std::string>& argv, std::string* why) {
    int code = -1;
    runCommand(argv, &code);
    if (code != 0) {
        *why = "openssl failed:";
        for (const std::string& word : argv) *why += " " + word;
        return false;
    }
    return true;
}

bool makeCa(const std::string& base, const std::string& subject, std::string* why) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                "-subj", subject, "-keyout", base + ".key", "-out", base + ".pem",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               why);
}

bool makeLeaf(const std::string& folder, const std::string& name, const std::string& ca,
              const std::string& commonName, const std::string& altNames, std::string* why) {
    std::string base = folder + "/" + name;
    std::string extensions = base + ".ext";
    {
        std::ofstream out(extensions);
        out << "subjectAltName=" << altNames << "\nbasicConstraints=CA:FALSE\n"
            << "extendedKeyUsage=serverAuth\n";
    }
    return run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=" + commonName,
                "-keyout", base + ".key", "-out", base + ".csr"},
               why) &&
           run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey",
                ca + ".key", "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out",
                base + ".pem"},
               why);
}

}  // namespace

std::string TestCertificates::keyOf(const std::string& certificate) {
    return certificate.substr(0, certificate.size() - 4) + ".key";
}

bool makeTestCertificates(const std::string& folder, TestCertificates* out, std::string* why) {
    std::string ca = folder + "/test-ca";
    std::string stranger = folder + "/unknown-ca";
    if (!makeCa(ca, "/CN=Zarvel Test CA", why) || !makeCa(stranger, "/CN=Unknown CA", why) ||
        !makeLeaf(folder, "localhost", ca, "localhost", "DNS:localhost,IP:127.0.0.1", why) ||
        !makeLeaf(folder, "other", ca, "other.example", "DNS:other.example", why) ||
        !makeLeaf(folder, "stranger", stranger, "localhost", "DNS:localhost,IP:127.0.0.1", why)) {
        return false;
    }
    out->folder = folder;
    out->caFile = ca + ".pem";
    out->localhost = folder + "/localhost.pem";
    out->otherName = folder + "/other.pem";
    out->unknownCa = folder + "/stranger.pem";
    return true;
}

}  // namespace zarvtest
