/*
 * Builds a two-level certificate chain by running the openssl program three times in one
 * directory: a self-signed CA, then a server key with its signing request, then the request signed
 * by that CA. Each run reads files that an earlier one wrote, so the order is fixed. The first
 * failure ends the sequence, and its text goes back to the caller.
 */
#include "support/test_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace vantrel::test {

namespace {

// Runs the openssl command line; the reason when it failed, else empty.
QString openssl(const QString &directory, const QStringList &arguments)
{
    // The bare file names in the arguments resolve against this working directory. Merging the
    // channels puts what openssl writes to standard error into the failure text below.
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A missing program shows up here, where there is no output to quote, so the reason comes from
    // QProcess itself.
    if (!process.waitForStarted(5000)) {
        return QStringLiteral("openssl cannot start: %1").arg(process.errorString());
    }
    // The exit code means something only after a normal exit, so the exit status is tested first.
    // A run longer than 30 s also lands here, and the destructor of QProcess then kills it.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("openssl %1 failed: %2")
            .arg(arguments.value(0), QString::fromUtf8(process.readAll()).left(400));
    }
    return {};
}

} // namespace

QString generateTestCertificates(const QString &directory)
{
    // Shared by the two runs that create a key. With -nodes the key is written unencrypted, so
    // openssl does not stop to ask for a passphrase.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // With -x509, req writes a self-signed certificate instead of a request. CA:TRUE and
    // keyCertSign are what let a verifier accept it as the issuer of the server's certificate.
    QString failure = openssl(directory, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                                             + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                                                           QStringLiteral("-out"), QStringLiteral("ca.pem"),
                                                           QStringLiteral("-days"), QStringLiteral("2"),
                                                           QStringLiteral("-subj"), QStringLiteral("/CN=Vantrel Test CA"),
                                                           QStringLiteral("-addext"),
                                                           QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                                           QStringLiteral("-addext"),
                                                           QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (!failure.isEmpty()) {
        return failure;
    }
    failure = openssl(directory, QStringList{QStringLiteral("req")} + ec
                                     + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"),
                                                   QStringLiteral("-out"), QStringLiteral("server.csr"),
                                                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    if (!failure.isEmpty()) {
        return failure;
    }
    // The host names and usages go into a file because they are handed to the signing run through
    // -extfile; the request made above carries only the subject.
    QFile extensions(QDir(directory).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write server.ext");
    }
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    // -CAcreateserial creates the CA's serial number file when there is none, as in a fresh
    // directory. The result of this last run is the result of the whole function.
    return openssl(directory, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                               QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                               QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                               QStringLiteral("-out"), QStringLiteral("server.pem"), QStringLiteral("-days"),
                               QStringLiteral("2"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

} // namespace vantrel::test
