#pragma once

#include "base/async/scheduler.h"
#include "base/async/serial_queue.h"
#include "base/async/shared_future.h"
#include "features/media/domain/media_assets_repository.h"

#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

class ApiAccessTokenSupplier;
class ApiFailure;
class MediaUploadDataSource;
class MediaUploadRecoveryStore;
class MediaUploadSessionsRemoteDataSource;
struct MediaUploadSessionDto;

// The one resumable, crash-safe upload pipeline. Every upload is described by a recovery record
// that is written before each step that talks to the service, so that after a crash, a restart,
// a sign-out or an update the upload resumes, verifies, cancels or is forgotten without a second
// asset and without sending finished bytes again. Every operation captures the account and the
// generation and re-checks both after each wait; stopAll() and a change of account end them at
// their next step. Lives on the UI thread, held by a shared_ptr.
class MediaUploadCoordinator final : public std::enable_shared_from_this<MediaUploadCoordinator> {
public:
    using AccountReader = std::function<std::optional<QString>()>;
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;
    using Cancellation = std::shared_ptr<MediaUploadCancellation>;
    using OnProgress = MediaAssetsRepository::OnProgress;

    static constexpr qint64 singleUploadLimit = 16777216;
    static constexpr qint64 partSize = 8388608;
    static constexpr async::Millis cancelWindow{30000};
    static constexpr async::Millis checkpointLimit{2000};

    // `repository` does the prepare receipts, the local-mode uploads and the verification; it
    // owns this coordinator, hence the weak reference.
    MediaUploadCoordinator(AccountReader currentAccountId, TokenReader readAccessToken,
                           std::weak_ptr<MediaAssetsRepository> repository,
                           std::shared_ptr<MediaUploadSessionsRemoteDataSource> sessions,
                           std::shared_ptr<MediaUploadRecoveryStore> store,
                           std::shared_ptr<MediaUploadDataSource> objectStorage,
                           std::shared_ptr<async::Scheduler> scheduler);
    ~MediaUploadCoordinator();

    [[nodiscard]] QCoro::Task<MediaAsset> uploadDraft(Cancellation cancellation, OnProgress onProgress,
                                                      MediaUploadPayload payload, std::optional<QString> resumeIntentKey,
                                                      PrepareMediaAssetRequest request, QString scope);
    [[nodiscard]] QCoro::Task<MediaAsset> resumeVerification(MediaUploadRecovery recovery, Cancellation cancellation);
    [[nodiscard]] QCoro::Task<QList<MediaUploadRecovery>> pendingUploads(QString scope);
    [[nodiscard]] QCoro::Task<void> forgetUpload(QString assetId);
    // Stops every running upload, keeping its progress.
    void stopAll();

    // Cancels a recorded upload at the service (or drops a record that never got an asset).
    [[nodiscard]] QCoro::Task<void> cancelUpload(MediaUploadRecovery recovery);
    [[nodiscard]] QCoro::Task<bool> beginPublication(QString assetId);
    [[nodiscard]] QCoro::Task<void> acknowledgePublication(QString assetId);
    // Fences the coordinator for good, stops every upload and proves within 2 s that every record
    // is on disk; fails otherwise.
    [[nodiscard]] async::SharedFuture<void> checkpointForRequiredUpdate();

    [[nodiscard]] bool isFenced() const { return _fenced; }
    [[nodiscard]] quint64 generation() const { return _generation; }

private:
    using Record = std::shared_ptr<MediaUploadRecovery>;
    struct UploadCall;

    // Currency checks and tokens.
    void check(const QString &accountId, quint64 generation, const MediaUploadCancellation *cancellation = nullptr) const;
    [[nodiscard]] bool isCurrent(const QString &accountId, quint64 generation,
                                 const MediaUploadCancellation *cancellation = nullptr) const;
    [[nodiscard]] QString account() const;
    [[nodiscard]] std::shared_ptr<ApiAccessTokenSupplier> auth(QString accountId, quint64 generation,
                                                               Cancellation cancellation = nullptr);
    [[nodiscard]] std::shared_ptr<MediaAssetsRepository> repository() const;

    // Records.
    [[nodiscard]] QCoro::Task<void> saveRecovery(MediaUploadRecovery record);
    static void rejectPublished(const MediaUploadRecovery &record);
    // Whether a failed prepare provably created no asset at the service.
    [[nodiscard]] static bool prepareCreatedNothing(const ApiFailure &failure);
    // Removes a record that stands for nothing at the service, and its owned file.
    [[nodiscard]] QCoro::Task<void> forgetRecord(MediaUploadRecovery record);
    [[nodiscard]] static QCoro::Task<void> disposeOwnedFile(MediaUploadRecovery record);

    // The upload flow.
    [[nodiscard]] QCoro::Task<MediaAsset> runUpload(std::shared_ptr<UploadCall> call, OnProgress onProgress,
                                                    MediaUploadPayload payload, std::optional<QString> resumeIntentKey,
                                                    PrepareMediaAssetRequest request, QString scope);
    // What runUpload's steps registered, for its cleanup whatever they end with.
    struct UploadRegistration {
        std::optional<QString> intentKey;
        bool registered = false;
        // The candidate kept for the exit checkpoint until this attempt's own record exists.
        std::optional<std::pair<QString, quint64>> candidate; // (account, copy stamp)
    };
    [[nodiscard]] QCoro::Task<MediaAsset> runUploadSteps(std::shared_ptr<UploadCall> call, OnProgress onProgress,
                                                         MediaUploadPayload payload, std::optional<QString> resumeIntentKey,
                                                         PrepareMediaAssetRequest request, QString scope,
                                                         std::shared_ptr<UploadRegistration> registration);
    void cancelOnAbort(const std::shared_ptr<UploadCall> &call);
    [[nodiscard]] QCoro::Task<MediaAsset> verify(Record record, Cancellation cancellation, quint64 generation);

    // The transport.
    [[nodiscard]] QCoro::Task<void> transport(Record record, MediaUploadPayload payload, Cancellation cancellation,
                                              quint64 generation, OnProgress onProgress);
    [[nodiscard]] QCoro::Task<MediaUploadSessionDto> session(Record record, Cancellation cancellation, quint64 generation);
    [[nodiscard]] async::SharedFuture<MediaUploadSessionDto> startSessionReceipt(
        Record record, Cancellation cancellation, quint64 generation, std::shared_ptr<ApiAccessTokenSupplier> supplier);
    [[nodiscard]] QCoro::Task<MediaUploadSessionDto> receiveSession(Record record, Cancellation cancellation,
                                                                    quint64 generation,
                                                                    std::shared_ptr<ApiAccessTokenSupplier> supplier);
    [[nodiscard]] QCoro::Task<void> rememberSessionReceipt(Record record, MediaUploadSessionDto session);
    static void validateSessionIdentity(const MediaUploadRecovery &record, const MediaUploadSessionDto &session);
    static void validateSession(const MediaUploadRecovery &record, const MediaUploadSessionDto &session);
    [[nodiscard]] QCoro::Task<void> parts(Record record, MediaUploadSessionDto session, MediaUploadPayload payload,
                                          Cancellation cancellation, quint64 generation,
                                          std::shared_ptr<ApiAccessTokenSupplier> supplier, OnProgress onProgress);
    struct PartsTransfer;
    [[nodiscard]] QCoro::Task<void> partWorker(std::shared_ptr<PartsTransfer> transfer);
    // One part of a worker; false when another worker's failure ended the transfer meanwhile.
    [[nodiscard]] QCoro::Task<bool> uploadPart(std::shared_ptr<PartsTransfer> transfer, qint64 number,
                                               std::function<void()> report);

    // Cancellation at the service.
    [[nodiscard]] QCoro::Task<void> cancelExact(Record record, QString accountId, quint64 generation, async::Millis deadline);
    [[nodiscard]] QCoro::Task<void> runCancelExact(Record record, QString accountId, quint64 generation);
    template <typename T>
    [[nodiscard]] QCoro::Task<T> cancelBounded(async::SharedFuture<T> work, async::Millis deadline);

    // Publication and the checkpoint.
    [[nodiscard]] QCoro::Task<bool> beginPublicationStep(QString assetId, QString accountId, quint64 generation);
    [[nodiscard]] QCoro::Task<void> checkpointUploads();

    AccountReader _currentAccountId;
    TokenReader _readAccessToken;
    std::weak_ptr<MediaAssetsRepository> _repository;
    std::shared_ptr<MediaUploadSessionsRemoteDataSource> _sessions;
    std::shared_ptr<MediaUploadRecoveryStore> _store;
    std::shared_ptr<MediaUploadDataSource> _objectStorage;
    std::shared_ptr<async::Scheduler> _scheduler;

    quint64 _generation = 0;
    bool _fenced = false;
    bool _hashUnconfirmed = false;
    QHash<QString, Cancellation> _activeUploads; // intent key -> the running operation's token
    std::map<quint64, async::SharedFuture<void>> _runningUploads;
    quint64 _nextCallId = 0;
    struct Unconfirmed {
        quint64 copy = 0;
        MediaUploadRecovery record;
    };
    std::map<std::pair<QString, QString>, Unconfirmed> _unconfirmedRecords; // (account, intent key)
    quint64 _nextCopy = 0;
    std::map<std::pair<QString, QString>, async::SharedFuture<MediaUploadSessionDto>> _sessionStarts; // (account, asset)
    std::map<std::tuple<QString, QString, QString>, async::SharedFuture<void>> _sessionCancels; // (account, asset, session)
    std::optional<async::SharedFuture<void>> _checkpointTask;
    async::SerialQueue _publicationChain;
};
