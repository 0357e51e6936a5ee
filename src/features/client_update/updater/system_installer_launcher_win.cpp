/*
 * Checks a file's Authenticode signature on Windows and compares its signer with the expected
 * publisher. WinVerifyTrust runs first and leaves its provider state open, the signer's display
 * name is read out of that state, and a second call releases it. The name counts only once the
 * signature itself has verified.
 */
#include "features/client_update/updater/system_installer_launcher.h"

#include <QDir>

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace {

QString signerName(HANDLE stateData)
{
    CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(stateData);
    if (!provider) {
        return {};
    }
    CRYPT_PROVIDER_SGNR *signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    // These structures belong to the provider state, so they are not freed here and must be read
    // before that state is closed.
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain || !signer->pasCertChain[0].pCert) {
        return {};
    }
    PCCERT_CONTEXT certificate = signer->pasCertChain[0].pCert;
    const DWORD length = CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    // The length includes the terminating null: a five-letter name gives 6, and 1 means no name.
    if (length <= 1) {
        return {};
    }
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length - 1);
    return QString::fromStdWString(name);
}

} // namespace

bool SystemInstallerLauncher::verifySignature(const QString &installerPath)
{
    // signerName returns an empty string on failure, which would equal an empty publisher.
    if (_publisherName.isEmpty()) {
        return false;
    }
    const std::wstring path = QDir::toNativeSeparators(installerPath).toStdWString();

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    bool trusted = false;
    if (status == ERROR_SUCCESS) {
        trusted = signerName(data.hWVTStateData) == _publisherName;
    }
    // The state must be released after a failed verification too.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return trusted;
}
