/*
 * Tests TableStore, the in-memory table set that runs the narrow SQL the programs send: delete,
 * insert (including "insert delayed") and update with simple equality or id-list conditions, plus
 * select with where, order by and limit. Statements outside that form are refused with an error
 * and leave the tables unchanged. Also tested are StatementTable, which names the table a
 * statement targets, ReplaceDateMacros, and the tables-text loader that fills a Central from
 * "[general]", "[table …]" and "[file …]" sections, including the demo data file.
 */
#include "central/table_store.h"

#include <gtest/gtest.h>

#include "fakes/source_tree.h"

#include <fstream>

#include "central/central.h"
#include "central/request_channel.h"
#include "central/tables_file.h"

namespace orv::central {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(TableStoreTest, StatementsOfTheProgramsChangeTheTables) {
  TableStore store;
  std::string error;
  // Both a backslash-escaped quote and a doubled quote store a single quote. An update on a table
  // that does not exist succeeds and does nothing.
  const char* statements[] = {
      "delete from orv_proc_list where node_id = 17",
      "insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) values(1,'init','init','[init]',17)",
      "insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) values(2,'o\\'b','o''b','[x]',17)",
      "insert delayed into orv_proc_list (proc_id,proc_name,proc_args,proc_path,node_id) values(3,'other','','',18)",
      "update orv_proc_list set proc_path = '[gone]' where node_id = 17 and proc_id = 2",
      "delete from orv_proc_list where node_id = 18",
      "update orv_file_st set is_success = 2,fail_code = -1 where node_id = 17 and id = 3",  // no table: no-op
  };
  for (const char* s : statements) EXPECT_TRUE(store.Execute(s, "", &error)) << s << ": " << error;
  QueryResult r = store.Query("select proc_id, proc_args, proc_path from orv_proc_list where node_id = 17");
  ASSERT_TRUE(r.ok) << r.error;
  // Node 18's row was deleted, and only row 2 of node 17 got the new path.
  EXPECT_EQ(r.rows, (Rows{{"1", "init", "[init]"}, {"2", "o'b", "[gone]"}}));
}

TEST(TableStoreTest, CheckupStampsUpdateTheRowsOfTheirIdList) {
  // The agent's check-up stamps name their rules by an id list.
  TableStore store;
  Table t;
  t.columns = {"id", "checkuptime"};
  t.rows = {{"101", ""}, {"102", ""}, {"103", ""}};
  store.Put("orv_fs_res", t);
  std::string error;
  // The second argument is the time text stored wherever CURRENT_TIMESTAMP or NOW() appears, here
  // in rows 101 and 103.
  EXPECT_TRUE(store.Execute("UPDATE orv_fs_res SET checkuptime = CURRENT_TIMESTAMP WHERE id in (101,103)",
                            "2026-12-12 10:00:00", &error))
      << error;
  EXPECT_TRUE(store.Execute("UPDATE orv_fs_res SET checkuptime = NOW() WHERE id IN ( 102 ) and id = 102", "T2",
                            &error))
      << error;
  EXPECT_EQ(store.Find("orv_fs_res")->rows,
            (Rows{{"101", "2026-12-12 10:00:00"}, {"102", "T2"}, {"103", "2026-12-12 10:00:00"}}));
  // Malformed id lists are refused, and the check after the loop confirms row 101 kept its stamp.
  for (const char* s : {"update orv_fs_res set checkuptime = 1 where id in ()",
                        "update orv_fs_res set checkuptime = 1 where id in (101",
                        "update orv_fs_res set checkuptime = 1 where id in 101"}) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(store.Execute(s, "", &error));
  }
  EXPECT_EQ(store.Find("orv_fs_res")->rows[0][1], "2026-12-12 10:00:00");
}

TEST(TableStoreTest, UnsupportedTextIsRefusedAndChangesNothing) {
  TableStore store;
  Table t;
  t.columns = {"id", "name"};
  t.rows = {{"1", "a"}};
  // The table is stored as "T" and found as "t", so names match regardless of case.
  store.Put("T", t);
  std::string error;
  // Refused in turn: drop, a ">" comparison, more values than columns, an unterminated string, and
  // an "or" condition.
  for (const char* s : {"drop table t", "update t set name = 'b' where id > 0", "insert into t (id) values(1,2)",
                        "insert into t (id,name) values(2,'unterminated)", "delete from t where id = 1 or 1 = 1"}) {
    SCOPED_TRACE(s);
    error.clear();
    EXPECT_FALSE(store.Execute(s, "", &error));
    EXPECT_FALSE(error.empty());
  }
  EXPECT_EQ(store.Find("t")->rows, (Rows{{"1", "a"}}));
  // A dangling "limit" and a second statement after ";" both make the query fail.
  EXPECT_FALSE(store.Query("select id from t limit").ok);
  EXPECT_FALSE(store.Query("select id from t; drop").ok);
}

TEST(TableStoreTest, OrderByNumbersAndBytesWithLimit) {
  TableStore store;
  Table t;
  t.columns = {"seq", "full_file_path", "is_down_a"};
  t.rows = {{"10", "/b", "0"}, {"9", "/a", "1"}, {"2", "/B", "0"}, {"1", "/a", "0"}};
  store.Put("orv_logmon_req", t);
  // The table has no node_id column, yet all four rows come back. BINARY compares bytes, so "/B"
  // sorts before "/a". The two "/a" rows are ordered by is_down_a, giving seq 1 and then 9.
  QueryResult r = store.Query(
      "select seq from orv_logmon_req where NODE_ID = 17 ORDER BY BINARY full_file_path, is_down_a, seq");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.rows, (Rows{{"2"}, {"1"}, {"9"}, {"10"}}));
  // seq is compared as a number, so descending order gives 10 then 9, not "9" first.
  r = store.Query("select seq from orv_logmon_req order by seq desc limit 2");
  EXPECT_EQ(r.rows, (Rows{{"10"}, {"9"}}));
}

TEST(TableStoreTest, StatementTableAndDateMacros) {
  // The outer FROM wins over the subquery's, the name is lower-cased, and text with no
  // recognisable statement gives "".
  EXPECT_EQ(StatementTable("SELECT a, (select b from inner_t) c FROM Outer_T where x = 1"), "outer_t");
  EXPECT_EQ(StatementTable("insert delayed into orv_proc_list (a) values(1)"), "orv_proc_list");
  EXPECT_EQ(StatementTable("UPDATE orv_fs_res SET a=1"), "orv_fs_res");
  EXPECT_EQ(StatementTable("nonsense"), "");
  // With 2024-01-02 03:04, %d becomes 20240102, %h becomes 03 and %m becomes 04. An unknown "%x"
  // and a lone trailing "%" are left as they are.
  EXPECT_EQ(ReplaceDateMacros("%d,%h,%m,%d%h%m00,%x,%", 2024, 1, 2, 3, 4), "20240102,03,04,20240102030400,%x,%");
}

TEST(TablesFileTest, DemoFormatLoadsGeneralTablesAndFiles) {
  Central central;
  std::string error;
  // The header row names the columns, and cells are trimmed. A short row is padded with empty
  // cells, so "102 | C" becomes {"102","C","",""}.
  ASSERT_TRUE(LoadTablesText(central,
                             "# comment\n"
                             "[general]\n"
                             "POLL_GATHER = 30\n"
                             "\n"
                             "[table orv_fs_res]\n"
                             "id | fs_name | thsh_used_size_util | fstatus\n"
                             "  101 | / | 90 |  \n"
                             "102 | C\n"
                             "[file x.txt]\n"
                             "line one\n"
                             "\n",
                             &error))
      << error;
  auto fs = central.GetTable("orv_fs_res");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->rows, (Rows{{"101", "/", "90", ""}, {"102", "C", "", ""}}));
  // "[general]" keys fill orv_gen_req. POLL_REFLECT was not given and reads 60.
  auto gen = central.Query("select POLL_GATHER, POLL_REFLECT from orv_gen_req");
  EXPECT_EQ(gen.rows, (Rows{{"30", "60"}}));

  // Refused in turn: an unknown section kind, text outside any section, a general line without
  // "=", and a row with more cells than the header.
  for (const char* bad : {"[tables x]\n", "stray\n", "[general]\nno equals\n", "[table t]\na|b\n1|2|3\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(LoadTablesText(central, bad, &error));
  }
}

TEST(TablesFileTest, TheDemoDataFileLoads) {
  Central central;
  std::string error;
  const std::string path = test::SourcePath("scripts/demo-data/tables.txt");
  ASSERT_TRUE(std::ifstream(path).good()) << "the demo's data file is missing: " << path;
  std::vector<TimedRequest> requests;
  ASSERT_TRUE(LoadTablesFile(central, path, &error, &requests)) << error;
  // The demo's requests are all ones the agent serves.
  EXPECT_GE(requests.size(), 9u);
  for (const TimedRequest& r : requests) {
    ReplyForm form;
    EXPECT_TRUE(ExpectedReply(r.line.substr(0, 4), &form)) << r.line;
  }
  // These are the selects the other programs issue; each must return at least one row from the
  // demo data.
  for (const char* q : {"select id,thsh_used_size_util,fstatus from orv_fs_res where node_id = 17",
                        "select ID,PROC_ID,PROC_NAME,PROC_PATH,FLAG,ONOFF,FSTATUS from orv_procmon_req where NODE_ID = 17 and onoff = 1",
                        "select id,name,proc_args,thsh_nproc,fstatus,thsh_nproc_count,thsh_nproc_min from orv_proccnt_req where node_id = 17 and onoff = 1",
                        "select seq, E_NAME, E_TYPE, keyword, casecomp from orv_event_req where NODE_ID = 17 and onoff = 1",
                        "select seq, full_file_path, keyword, is_down_a, except, casecomp, maynot from orv_logmon_req where NODE_ID = 17 and onoff = 1 ORDER BY BINARY full_file_path, is_down_a, keyword, seq",
                        "select seq, FULL_FILE_PATH from orv_filemon_req where NODE_ID = 17 and onoff = 1"}) {
    SCOPED_TRACE(q);
    QueryResult r = central.Query(q);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.rows.empty());
  }
}

}  // namespace
}  // namespace orv::central
