/*
 * Builds by hand the two extraction records of a single made-up database, one as read through the
 * schema and one as read through COM. The tests plug both functions into a fake extractor, and the
 * scan merges the two records into one set of objects. They overlap on purpose: Clients and
 * Commandes are on both sides, Journal only in the schema, Ventes only in COM. Expected counts,
 * texts and row orders in the tests follow from these values.
 */
#pragma once
// One database that touches every persistence rule: local, linked and
// schema-only tables, columns from both extractions, an index, forms with and
// without a table record source, formal and reconstructed relations, and
// extraction errors from both sides.
#include "tarnwick/parsing/records.hpp"

namespace scan_test {

inline tarnwick::SchemaExtractResult rich_schema() {
  tarnwick::SchemaExtractResult s;
  s.tables = {"Clients", "Commandes", "Journal"};
  s.columns["Clients"] = {{"Id", "COUNTER", 4, false, 1},  // also read by DAO: skipped
                          {"Email", "VARCHAR", 120, true, 0}};
  // Goes with the columns_failed error below: the one column of Commandes then comes from the COM
  // side.
  s.columns["Commandes"] = {};
  s.columns["Journal"] = {{"Ligne", "VARCHAR", std::nullopt, std::nullopt, 1}};
  s.indexes["Clients"] = {{"PrimaryKey", "Id", true}};
  s.indexes["Commandes"] = {{"IxClient", "ClientId", false}};
  s.indexes["Journal"] = {};
  s.row_counts = {{"Clients", 120}, {"Commandes", std::nullopt}, {"Journal", std::nullopt}};
  s.errors = {{"columns_failed", "catalogue illisible", std::nullopt, "Commandes"}};
  s.schema_time_s = 0.25;
  return s;
}

inline tarnwick::ComExtractResult rich_com() {
  tarnwick::ComExtractResult c;
  tarnwick::TableDefEntry clients{"Clients", "local", "", "", "", "", {}};
  clients.columns = {{"Id", "Long Integer", 4, false, 1, "dao"}, {"Nom", "Text", 50, true, 2, "dao"}};
  tarnwick::TableDefEntry orders{"Commandes", "local", "", "", "", "", {}};
  orders.columns = {{"ClientId", "Long Integer", 4, true, 1, "dao"}};
  tarnwick::TableDefEntry sales{"Ventes",       "linked_odbc",
                                "ODBC",         "DSN=Ventes/DATABASE=ERP",
                                "ODBC;DSN=Ventes;UID=sa;PWD=s3cret;DATABASE=ERP", "dbo.Ventes", {}};
  c.tabledefs = {clients, orders, sales};
  const std::string join = "SELECT * FROM Clients INNER JOIN Commandes ON ";
  // Q1 and Q2 write the same join with different brackets, so they give a single joins_on edge
  // with two occurrences.
  c.queries = {{"Q1", join + "(Clients.Id = Commandes.ClientId);"},
               {"Q2", join + "[Clients].[Id] = [Commandes].[ClientId];"},
               {"Q3", "SELECT * FROM Ventes"}};
  c.relations = {{"R1", "Clients", "Commandes", {{"Id", "ClientId"}}},
                 {"R2", "Clients", "Archive", {{"Id", "ClientId"}}}};  // Archive not stored: no edge
  c.modules = {{"Module1", 1, 2, "Sub A()\nEnd Sub"}};
  // The error carried by FCassee itself is not in c.errors, so it does not add to the error total
  // of 2.
  c.forms = {{"FClients", "Clients", {{"txtNom", 109, "Nom"}}, std::nullopt},
             {"FRequete", "SELECT * FROM Clients", {}, std::nullopt},
             {"FCassee", "", {}, std::string("Erreur d'ouverture")}};
  c.reports = {{"RClients"}};
  c.macros = {{"AutoExec", "Version =196611\n", std::nullopt}, {"MCassee", "", std::string("illisible")}};
  c.errors = {{"query_failed", "SQL illisible", std::string("QBad"), std::nullopt}};
  c.com_time_s = 1.5;
  return c;
}

}  // namespace scan_test
