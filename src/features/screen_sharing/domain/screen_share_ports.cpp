/*
 * Implements the role handle's close, which hands the stored grant and its API context to the mesh
 * for detaching.
 */
#include "features/screen_sharing/domain/screen_share_ports.h"

ScreenMeshRoleLease::ScreenMeshRoleLease(std::shared_ptr<ScreenMeshRuntime> mesh, std::shared_ptr<ScreenShareApi> api,
                                         std::shared_ptr<ScreenShareOperation> operation, QString grantId)
    : _mesh(std::move(mesh)), _api(std::move(api)), _operation(std::move(operation)), _grantId(std::move(grantId))
{
}

QCoro::Task<void> ScreenMeshRoleLease::close()
{
    if (_closed) {
        co_return;
    }
    // Never reset, so if the detach throws, a later close returns at once and does not try again.
    _closed = true;
    // Copies: the handle may go while the detach runs.
    auto mesh = _mesh;
    auto api = _api;
    auto operation = _operation;
    const QString grantId = _grantId;
    co_await mesh->detachGrant(std::move(api), std::move(operation), grantId);
}
