#pragma once

// The console's operations endpoints over the API client. Ids travel percent-encoded as one path
// segment; paged lists send "limit" 25 and a non-empty cursor. A FormatError of a decoder becomes
// ApiFailure invalidResponse INVALID_API_DATA with the decoder's message; other failures pass.

#include "features/ops/data/data_sources/ops_remote_data_source.h"
#include "shared/json/json_fwd.h"

#include <memory>
#include <string_view>

class VantrelApiClient;

class HttpOpsRemoteDataSource final : public OpsRemoteDataSource {
public:
    static constexpr int pageLimit = 25;

    explicit HttpOpsRemoteDataSource(std::shared_ptr<VantrelApiClient> client);

    QCoro::Task<OpsOverviewDto> getOverview(Supplier supplier) override;
    QCoro::Task<OpsScenePipelineOverviewDto> getScenePipelineOverview(Supplier supplier) override;
    QCoro::Task<OpsHealthDto> getHealth(Supplier supplier) override;
    QCoro::Task<OpsPageDto<OpsReportDto>> listReports(Supplier supplier, Cursor cursor) override;
    QCoro::Task<OpsPageDto<OpsUserDto>> listUsers(Supplier supplier, Cursor cursor) override;
    QCoro::Task<OpsPageDto<OpsIslandDto>> listIslands(Supplier supplier, Cursor cursor) override;
    QCoro::Task<OpsPageDto<OpsOperationalEventDto>> listMonitoringEvents(Supplier supplier, Cursor cursor) override;
    QCoro::Task<OpsPageDto<OpsAuditLogDto>> listAuditLogs(Supplier supplier, Cursor cursor) override;
    QCoro::Task<QList<OpsSystemAdminDto>> listSystemAdmins(Supplier supplier) override;

    QCoro::Task<OpsUserDto> banUser(Supplier supplier, QString userId) override;
    QCoro::Task<OpsUserDto> unbanUser(Supplier supplier, QString userId) override;
    QCoro::Task<OpsReportDto> updateReportStatus(Supplier supplier, QString reportId, QString status) override;
    QCoro::Task<OpsVoiceBubbleModerationResultDto> archiveVoiceBubble(Supplier supplier, QString voiceBubbleId,
                                                                      std::optional<QString> reason) override;
    QCoro::Task<OpsVoiceBubbleModerationResultDto> restoreVoiceBubble(Supplier supplier, QString voiceBubbleId,
                                                                      std::optional<QString> reason) override;
    QCoro::Task<OpsSystemAdminDto> createSystemAdmin(Supplier supplier, QString userId, QString role,
                                                     QString reason) override;
    QCoro::Task<OpsSystemAdminDto> updateSystemAdmin(Supplier supplier, QString systemAdminId,
                                                     std::optional<QString> role, std::optional<QString> status,
                                                     QString reason) override;
    QCoro::Task<OpsSystemAdminDto> revokeSystemAdmin(Supplier supplier, QString systemAdminId,
                                                     QString reason) override;

    // The decoders of the answers' "data", without the API client: FormatError on a broken shape.
    // A page: "Expected " + key + " list." when the key holds no array.
    template <typename Dto>
    [[nodiscard]] static OpsPageDto<Dto> pageFromData(const Json &data, std::string_view key);
    // One object under `key`: "Expected JSON object." when data or the value is no object.
    template <typename Dto>
    [[nodiscard]] static Dto objectFromData(const Json &data, std::string_view key);
    [[nodiscard]] static QList<OpsSystemAdminDto> systemAdminsFromData(const Json &data);

private:
    template <typename Dto>
    QCoro::Task<OpsPageDto<Dto>> page(Supplier supplier, QString path, std::string_view key, Cursor cursor);
    template <typename Dto>
    QCoro::Task<Dto> read(Supplier supplier, QString path, std::string_view key);
    template <typename Dto>
    QCoro::Task<Dto> post(Supplier supplier, QString path, std::optional<Json> body, std::string_view key);
    template <typename Dto>
    QCoro::Task<Dto> patch(Supplier supplier, QString path, Json body, std::string_view key);

    std::shared_ptr<VantrelApiClient> _client;
};
