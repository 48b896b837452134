#pragma once
// The account stand-in served on a free loopback port, as quillfen-devservices serves it: its
// routes, its body bound and its own error documents for refusals.
//   test_support::AccountStandIn standIn(settings, log);  standIn.server.Port();

#include <utility>

#include "account_service.h"
#include "backends/desktop/system_clocks.h"
#include "platform/log.h"
#include "server/http_server.h"
#include "server/router.h"

namespace quillfen::test_support {

struct AccountStandIn {
  AccountStandIn(devservices::AccountServiceSettings settings, Log& log)
      : service(std::move(settings), log, clock),
        router(RoutesOf(service)),
        server({.port = 0,
                .maxBodyBytes = devservices::AccountService::kMaxBodyBytes,
                .refusal = devservices::AccountService::Refusal},
               router.Handler()) {}

  // Declared in this order so that the server stops before what it serves goes.
  const backends::SystemWallClock clock;
  devservices::AccountService service;
  devservices::Router router;
  devservices::HttpServer server;

 private:
  static devservices::Router RoutesOf(devservices::AccountService& service) {
    devservices::Router routes(devservices::AccountService::Refusal);
    service.AddRoutes(routes);
    return routes;
  }
};

}  // namespace quillfen::test_support
