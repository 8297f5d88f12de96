#pragma once
// An in-process AI client for the pipeline and synthesis tests: answers come
// from a function of the request; every request is recorded.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tarnwick/ai/client.hpp"

namespace tarnwick::testing {

class FakeClient : public ai::AIClient {
 public:
  using Classify = std::function<ai::ClassifyResult(const std::vector<ai::ObjectContext>&, const ai::Taxonomy&)>;
  using Raw = std::function<std::string(const std::string& system, const std::string& user)>;

  explicit FakeClient(Classify classify = {}, Raw raw = {}) : classify_(std::move(classify)), raw_(std::move(raw)) {}

  std::string name() const override { return "fake"; }
  std::optional<std::string> model() const override { return model_; }
  ai::ClassifyResult classify_batch(const std::vector<ai::ObjectContext>& batch, const ai::Taxonomy& taxonomy) override {
    {
      std::lock_guard lock(mu_);
      batches_.push_back(batch);
      taxonomies_.push_back(taxonomy);
    }
    return classify_ ? classify_(batch, taxonomy) : ai::ClassifyResult{};
  }
  bool has_call_api() const override { return true; }
  std::string _call_api(const std::string& system, const std::string& user) override {
    {
      std::lock_guard lock(mu_);
      users_.push_back(user);
    }
    return raw_(system, user);
  }

  std::optional<std::string> model_ = "fake-model";
  std::vector<std::vector<ai::ObjectContext>> batches() const {
    std::lock_guard lock(mu_);
    return batches_;
  }
  std::vector<ai::Taxonomy> taxonomies() const {
    std::lock_guard lock(mu_);
    return taxonomies_;
  }
  std::vector<std::string> users() const {
    std::lock_guard lock(mu_);
    return users_;
  }

 private:
  Classify classify_;
  Raw raw_;
  mutable std::mutex mu_;
  std::vector<std::vector<ai::ObjectContext>> batches_;
  std::vector<ai::Taxonomy> taxonomies_;
  std::vector<std::string> users_;
};

}  // namespace tarnwick::testing
