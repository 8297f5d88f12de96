// The file reader against libmdb (the oracle): for every table of every
// fixture database, the same catalogue, columns, indexes and rows, value by
// value. Where libmdb is known to be wrong the expected value is corrected
// here, each case named.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "libmdb_oracle.hpp"
#include "tarnwick/parsing/mdb/database.hpp"
#include "tarnwick/parsing/mdb/header.hpp"
#include "tarnwick/parsing/mdb_schema_fixups.hpp"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

std::vector<fs::path> fixture_databases() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(TARNWICK_FIXTURES)) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".mdb" || ext == ".accdb")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string name_of(const fs::path& p) { return p.parent_path().filename().string() + "/" + p.filename().string(); }

std::string listing(const std::vector<SchemaIndex>& v) {
  std::ostringstream o;
  for (const auto& x : v) o << x.name << "(" << x.column << (x.unique ? ",unique" : "") << ") ";
  return o.str();
}

// Tables whose indexes libmdb reads wrongly, with the right answer. libmdb
// pairs a logical index with the real index of the same position instead of
// the one it names, and loses its place in the definition when a real index
// has no such partner: keys land on the wrong index, indexes sharing a real
// index are dropped.
const std::map<std::string, std::string> LIBMDB_INDEX_FAULTS = {
    {"apps/ExcelAnalysis.accdb:Employee Privileges",
     "EmployeePriviligesforEmployees(Employee ID) EmployeePriviligesLookup(Privilege ID) PrimaryKey(Employee ID,unique) "
     "PrimaryKey(Privilege ID,unique) Privilege ID(Privilege ID) "},
    {"apps/FormExamples.accdb:Order Details",
     "ID(ID) Inventory ID(Inventory ID) OrderDetails(Order ID) OrderID(Order ID) OrderStatusLookup(Status ID) "
     "PrimaryKey(ID,unique) ProductID(Product ID) ProductsOnOrders(Product ID) Purchase Order ID(Purchase Order ID) "
     "Status ID(Status ID) "},
    {"apps/Northwind_ProblemsAndFixes.accdb:Employees",
     "EmploymentCode(EmploymentCode,unique) LastName(LastName) PostalCode(PostalCode) PrimaryKey(EmployeeID,unique) "},
    {"apps/ExcelAnalysis.accdb:Inventory Transactions",
     "Customer Order ID(Customer Order ID) OrdersOnInventoryTransactions(Customer Order ID) PrimaryKey(Transaction ID,unique) Product ID(Product ID) ProductOnInventoryTransaction(Product ID) PuchaseOrdersonInventoryTransactions(Purchase Order ID) Purchase Order ID(Purchase Order ID) TransactionTypesOnInventoryTransactiosn(Transaction Type) "},
    {"apps/ExcelAnalysis.accdb:Invoices",
     "Order ID(Order ID) OrderInvoice(Order ID) PrimaryKey(Invoice ID,unique) "},
    {"apps/ExcelAnalysis.accdb:Order Details",
     "ID(ID) Inventory ID(Inventory ID) OrderDetails(Order ID) OrderID(Order ID) OrderStatusLookup(Status ID) PrimaryKey(ID,unique) ProductID(Product ID) ProductsOnOrders(Product ID) Purchase Order ID(Purchase Order ID) Status ID(Status ID) "},
    {"apps/ExcelAnalysis.accdb:Orders",
     "CustomerID(Customer ID) CustomerOnOrders(Customer ID) EmployeeID(Employee ID) EmployeesOnOrders(Employee ID) ID(Order ID) OrderStatus(Status ID) PrimaryKey(Order ID,unique) ShipperID(Shipper ID) ShipperOnOrder(Shipper ID) Status ID(Status ID) TaxStatusOnOrders(Tax Status) VersionHistory_F5F8918F-0A3F-4D_6810157A85B243CF91241DC418420B5C(VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880,unique) ZIP/Postal Code(Ship ZIP/Postal Code) "},
    {"apps/ExcelAnalysis.accdb:Purchase Order Details",
     "ID(ID) Inventory ID(Inventory ID) InventoryTransactionsOnPurchaseOrders(Inventory ID) OrderID(Purchase Order ID) PrimaryKey(ID,unique) ProductID(Product ID) ProductOnPurchaseOrderDetails(Product ID) PurchaseOrderDeatilsOnPurchaseOrder(Purchase Order ID) "},
    {"apps/ExcelAnalysis.accdb:Purchase Orders",
     "EmployeesOnPurchaseOrder(Created By) ID(Purchase Order ID,unique) PrimaryKey(Purchase Order ID,unique) PurchaseOrderStatusLookup(Status ID) Status ID(Status ID) SupplierID(Supplier ID) SuppliersOnPurchaseOrder(Supplier ID) "},
    {"apps/FormExamples.accdb:Orders",
     "CustomerID(Customer ID) CustomerOnOrders(Customer ID) EmployeeID(Employee ID) EmployeesOnOrders(Employee ID) ID(Order ID) OrderStatus(Status ID) PrimaryKey(Order ID,unique) ShipperID(Shipper ID) ShipperOnOrder(Shipper ID) Status ID(Status ID) TaxStatusOnOrders(Tax Status) VersionHistory_F5F8918F-0A3F-4D_A7BC0A6C9AF44864975172A43BC20A00(VersionHistory_F5F8918F-0A3F-4DA9-AE71-184EE5012880,unique) ZIP/Postal Code(Ship ZIP/Postal Code) "},
};

// Protected files whose password is known: both readers see their content
// (libmdb ignores a Jet database password; ours needs it).
const std::map<std::string, std::string> KNOWN_PASSWORDS = {{"Login97_password.mdb", "masino2002"}};

class Oracle : public ::testing::TestWithParam<fs::path> {};

TEST_P(Oracle, SameCatalogueColumnsIndexesAndRows) {
  const fs::path path = GetParam();
  const auto known = KNOWN_PASSWORDS.find(path.filename().string());
  const std::string password = known == KNOWN_PASSWORDS.end() ? "" : known->second;
  const auto header = mdb::check_header(path.string(), password);
  if (header.status != mdb::HeaderStatus::ok) {
    // Protected files: neither reader is asked for their content.
    GTEST_SKIP() << "protected: " << header.message;
  }
  oracle::Database old_db(path.string());
  mdb::Database db(path.string(), password);
  EXPECT_EQ(db.jet_version(), old_db.jet_version());

  ASSERT_EQ(db.catalog().size(), old_db.catalog().size());
  for (size_t i = 0; i < db.catalog().size(); ++i) {
    const auto& a = db.catalog()[i];
    const auto& b = old_db.catalog()[i];
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.libmdb_type) << a.name;
    EXPECT_EQ(a.table_page, b.table_page) << a.name;
    EXPECT_EQ(a.flags, b.flags) << a.name;
  }

  MdbSchemaReader facts_reader(path.string(), password);
  size_t tables = 0, rows = 0;
  for (const auto& entry : old_db.catalog()) {
    if (entry.libmdb_type != 1) continue;
    const std::string& table = entry.name;
    SCOPED_TRACE(table);
    ++tables;
    // Names are not unique in the catalogue: compare the first of a name,
    // which both readers resolve to.
    if (db.catalog()[entry.index].name != table) continue;

    const auto old_cols = old_db.columns(table);
    const auto cols = db.columns(table);
    ASSERT_EQ(cols.size(), old_cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
      EXPECT_EQ(cols[c].name, old_cols[c].name);
      EXPECT_EQ(cols[c].type, old_cols[c].type) << cols[c].name;
      EXPECT_EQ(cols[c].size, old_cols[c].size) << cols[c].name;
      EXPECT_EQ(cols[c].fixed, old_cols[c].fixed) << cols[c].name;
      EXPECT_EQ(cols[c].long_auto, old_cols[c].long_auto) << cols[c].name;
      EXPECT_EQ(cols[c].required, old_cols[c].required) << cols[c].name;
    }

    const auto old_facts = oracle::table_facts(old_db, table);
    const auto facts = facts_reader.table(table);
    ASSERT_EQ(facts.has_value(), old_facts.has_value());
    if (facts) {
      ASSERT_EQ(facts->columns.size(), old_facts->columns.size());
      for (const auto& [name, f] : old_facts->columns) {
        ASSERT_TRUE(facts->columns.count(name)) << name;
        EXPECT_EQ(facts->columns.at(name).type, f.type) << name;
        EXPECT_EQ(facts->columns.at(name).size, f.size) << name;
        EXPECT_EQ(facts->columns.at(name).nullable, f.nullable) << name;
      }
      const std::string key = name_of(path) + ":" + table;
      const auto fixed = LIBMDB_INDEX_FAULTS.find(key);
      const std::string expected = fixed != LIBMDB_INDEX_FAULTS.end() ? fixed->second : listing(old_facts->indexes);
      EXPECT_EQ(listing(facts->indexes), expected) << key;
    }

    const auto old_rows = old_db.read_table(table);
    const auto data = db.read_table(table);
    ASSERT_EQ(data.rows.size(), old_rows.rows.size());
    rows += data.rows.size();
    int reported = 0;
    for (size_t r = 0; r < data.rows.size() && reported < 5; ++r) {
      for (size_t c = 0; c < cols.size(); ++c) {
        const mdb::Value& a = data.rows[r][c];
        const oracle::Value& b = old_rows.rows[r][c];
        // libmdb renders no long-binary column: the new reader gives its bytes.
        if (cols[c].type == 0x11) continue;
        // libmdb writes a GUID without the dash between its last two groups.
        auto digits = [&](std::string t) {
          if (cols[c].type == mdb::COL_REPID) t.erase(std::remove(t.begin(), t.end(), '-'), t.end());
          return t;
        };
        // libmdb gives the zero date for days before 1899-12-30 (year 100 in
        // Northwind_ProblemsAndFixes' Orders): ours must be an earlier date.
        const bool early = cols[c].type == mdb::COL_DATETIME && b.text == "1900-01-00 00:00:00" && a.text < "1899-12-30";
        const bool same = a.null == b.null && (early || digits(a.text) == digits(b.text)) && a.bytes == b.bytes &&
                          a.integer == b.integer;
        if (!same) {
          ADD_FAILURE() << name_of(path) << " " << table << " row " << r << " column " << cols[c].name << ": got ["
                        << a.text << "|" << a.bytes.size() << " bytes|null " << a.null << "] libmdb [" << b.text << "|"
                        << b.bytes.size() << " bytes|null " << b.null << "]";
          ++reported;
        }
      }
    }
  }
  RecordProperty("tables", int(tables));
  RecordProperty("rows", int(rows));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Oracle, ::testing::ValuesIn(fixture_databases()),
                         [](const auto& info) {
                           std::string n = name_of(info.param);
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
