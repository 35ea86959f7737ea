#pragma once

// A document with a table of its own, indexed, on manual executors whose
// compute pool remembers the cancellation token of every job it was handed,
// so a test can see what reached the background work.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/document/document_model.h"
#include "core/foundation/cancel_token.h"
#include "core/foundation/thread_pool.h"
#include "core/view/view_engine.h"
#include "core/view/view_run.h"
#include "support/document_fixtures.h"
#include "support/overlay_fixtures.h"

namespace tsr::testing {

class TokenPool final : public Executor {
 public:
  void enqueue(std::function<void()> job) override {
    tokens.push_back(currentCancel());
    if (onEnqueue) onEnqueue();
    pool.enqueue(std::move(job));
  }
  int concurrency() const override { return pool.concurrency(); }

  ManualPool pool;
  std::vector<CancelToken> tokens;
  std::function<void()> onEnqueue;
};

struct ViewDocument {
  ManualServices services;
  TokenPool compute;
  std::shared_ptr<DocumentModel> document;
  std::vector<StatusMessage> messages;
  int changes = 0;

  explicit ViewDocument(std::string_view text, std::shared_ptr<ViewStore> views = nullptr,
                        const icu::Locale& locale = icu::Locale("en_US")) {
    services.locale = locale;
    document = DocumentModel::make(
        services.folder / "people.csv", OpenSource::dialog,
        services.services(std::move(views), Runtime(services.rt.main, compute, services.rt.io)),
        std::nullopt);
    setTable(tableOf(text, 0, true));
    document->setPhase(DocumentPhase::indexed());
    document->setStatusSink([this](const StatusMessage& m) { messages.push_back(m); });
    document->setOnChange([this] { ++changes; });
  }

  void setTable(const CSVTable& table) {
    document->setTable(table);
    document->book().replaceSample(ViewEngine::tallies(table, table.columnCount()));
  }

  ViewBook& book() { return document->book(); }
  const SavedViewState& savedView() const { return document->savedView(); }
  size_t runMain() { return services.rt.runMain(); }
  // Main actor and pool until neither has anything left.
  size_t settle() {
    size_t total = 0;
    for (;;) {
      const size_t ran = services.rt.main.drain() + compute.pool.runAll();
      if (ran == 0) return total;
      total += ran;
    }
  }

  // The book's view with other steps and no row list.
  ViewSnapshot withSteps(std::vector<ViewStep> steps) const {
    ViewSnapshot snapshot = document->book().undoSnapshot();
    snapshot.steps = std::move(steps);
    snapshot.rows = nullptr;
    snapshot.needsReapply = false;
    return snapshot;
  }

  static ViewReport report(ViewOp op, ViewSource source = ViewSource::header) {
    return ViewReport{op, source, std::chrono::steady_clock::now()};
  }

  // The rows shown, every row written out when there is no row list.
  std::vector<uint32_t> shownRows() const {
    const ViewBook& b = document->book();
    if (b.rows()) return *b.rows();
    std::vector<uint32_t> all;
    const int64_t n = document->overlay().rowCount(document->table());
    for (int64_t r = 0; r < n; ++r) all.push_back(static_cast<uint32_t>(r));
    return all;
  }

  // What the engine alone gives for the document's steps, from nothing computed.
  std::vector<uint32_t> engineRows() {
    ViewEngine::Job job{document->table(), document->overlay(), *document->book().steps(),
                        {},                {},                  document->book().overrides(),
                        document->chosenColumnTypes(), document->localeOrder(), document->locale()};
    ManualPool pool;
    const Task<ViewEngine::Result> run = ViewEngine::run(std::move(job), pool);
    pool.runAll();
    EXPECT_TRUE(run.isReady());
    const ViewEngine::Result result = run.result();
    if (result.rows) return *result.rows;
    std::vector<uint32_t> all;
    const int64_t n = document->overlay().rowCount(document->table());
    for (int64_t r = 0; r < n; ++r) all.push_back(static_cast<uint32_t>(r));
    return all;
  }

  // A cell edit as the edit path leaves the view: the overlay changed and
  // the column's data forgotten.
  void editCell(int64_t row, int64_t column, std::string value) {
    Overlay overlay = document->overlay();
    overlay.apply(Edit::operation(Operation::setCell(row, column, std::move(value))),
                  document->table());
    document->setOverlay(std::move(overlay));
    document->forgetColumnData(column);
  }

  std::vector<RecordingTelemetry::Event> events(std::string_view name) const {
    std::vector<RecordingTelemetry::Event> found;
    for (auto& event : services.telemetry->events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }
};

}  // namespace tsr::testing
