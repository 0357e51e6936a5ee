/*
 * Declares the provider handles of the upload pipeline's inner objects; the four classes are only
 * forward-declared, so code that calls into one through its pointer also has to include that
 * class's own header.
 */
#pragma once

#include "base/providers/provider.h"

#include <memory>

class HttpMediaUploadDataSource;
class MediaAssetsRemoteDataSource;
class MediaUploadRecoveryStore;
class MediaVerificationPollGate;

// The pipeline's own pieces, for the feature and its tests.
extern const providers::Provider<std::shared_ptr<MediaVerificationPollGate>> mediaVerificationPollGateProvider;
extern const providers::Provider<std::shared_ptr<MediaAssetsRemoteDataSource>> mediaAssetsRemoteDataSourceProvider;
extern const providers::Provider<std::shared_ptr<MediaUploadRecoveryStore>> mediaUploadRecoveryStoreProvider;
extern const providers::Provider<std::shared_ptr<HttpMediaUploadDataSource>> mediaUploadDataSourceProvider;
