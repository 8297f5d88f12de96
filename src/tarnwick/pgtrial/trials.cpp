#include "tarnwick/pgtrial/trials.hpp"

#include "tarnwick/common/clock.hpp"
#include "tarnwick/storage/migrate.hpp"

namespace tarnwick::pgtrial {

void save_trials(sql::Db& db, const std::vector<TrialRow>& rows) {
  db.exec(storage::MIGRATION_SQL);
  const std::string at = now_iso();
  sql::transaction(db, [&] {
    db.exec("DELETE FROM migration_trials");
    auto ins = db.prepare(
        "INSERT INTO migration_trials (run_at, object_id, database, object, target, step, status, message, rows_read, "
        "rows_written, seconds) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : rows) {
      ins.reset();
      ins.bind(1, at);
      if (r.object_id > 0) ins.bind(2, r.object_id);
      else ins.bind_null(2);
      ins.bind(3, r.database).bind(4, r.object).bind(5, r.target).bind(6, r.step).bind(7, r.status).bind(8, r.message);
      ins.bind(9, r.rows_read).bind(10, r.rows_written).bind(11, r.seconds);
      ins.run();
    }
  });
}

}  // namespace tarnwick::pgtrial
