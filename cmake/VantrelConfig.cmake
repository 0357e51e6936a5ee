# Build-time configuration compiled into AppConfig. The defaults describe the local environment,
# which talks to the local service that scripts/run starts on 127.0.0.1:18080.
