#pragma once
// A client factory that keeps the durable client the facade creates through it, so a test or
// benchmark can look at that client's queue or drive it on its own.
//   KeepingFactory factory(durable);  ...load the facade...  factory.last->...

#include <memory>
#include <utility>

#include "analytics/segment_api.h"
#include "backends/analytics/durable_analytics_client.h"

namespace quillfen::testing_analytics {

class KeepingFactory : public AnalyticsClientFactory {
 public:
  explicit KeepingFactory(AnalyticsClientFactory& inner) : inner_(inner) {}
  std::unique_ptr<AnalyticsClient> Create(AnalyticsClientConfiguration configuration) override {
    auto client = inner_.Create(std::move(configuration));
    last = dynamic_cast<backends::DurableAnalyticsClient*>(client.get());
    return client;
  }
  // The last client created, or null when it was none or not a durable one.
  backends::DurableAnalyticsClient* last = nullptr;

 private:
  AnalyticsClientFactory& inner_;
};

}  // namespace quillfen::testing_analytics
