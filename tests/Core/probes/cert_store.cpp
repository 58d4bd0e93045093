// Certificate helper for the chain tests, run as a child so that the trust
// store change is seen (a process does not see roots added after it started).
//   cert_store add <der>       adds the certificate to the machine's Root store
//   cert_store remove <der>    removes it again
//   cert_store verify <host> <der>...   prints OsVerifyCertificateChain's result
// Windows only for add and remove (exit status 2 elsewhere).
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include "VAllocator.h"
#include "VEnvSignal.h"

namespace {

bool ReadDer(const char* path, std::vector<uint8_t>& out) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return !out.empty();
}

#ifdef _WIN32
int ChangeRoot(bool add, const std::vector<uint8_t>& der) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 1;
  int rc = 1;
  if (add) {
    rc = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr)
             ? 0
             : 1;
  } else {
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    if (wanted) {
      PCCERT_CONTEXT found =
          CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted, nullptr);
      rc = found && CertDeleteCertificateFromStore(found) ? 0 : 1;
      CertFreeCertificateContext(wanted);
    }
  }
  CertCloseStore(store, 0);
  return rc;
}
#else
int ChangeRoot(bool, const std::vector<uint8_t>&) { return 2; }
#endif

}  // namespace

namespace tavrix {

int main(int argc, char** argv) {
  velmo::RuntimeInitMainThread();
  if (argc < 3) return 2;
  std::string mode = argv[1];
  if ((mode == "add" || mode == "remove") && argc == 3) {
    std::vector<uint8_t> der;
    if (!ReadDer(argv[2], der)) return 3;
    return ChangeRoot(mode == "add", der);
  }
  if (mode == "verify" && argc >= 4) {
    std::vector<std::vector<uint8_t>> certs(size_t(argc - 3));
    std::vector<const uint8_t*> ptrs;
    std::vector<int> lens;
    for (int i = 3; i < argc; i++) {
      if (!ReadDer(argv[i], certs[size_t(i - 3)])) return 3;
      ptrs.push_back(certs[size_t(i - 3)].data());
      lens.push_back(int(certs[size_t(i - 3)].size()));
    }
    printf("%d\n", velmo::OsVerifyCertificateChain(ptrs.data(), lens.data(), int(ptrs.size()), argv[2]));
    return 0;
  }
  return 2;
}

}  // namespace tavrix
