/* sqlite_peer.c: the client dataset benchmark's work done on SQLite's C API, in memory.
   Prints one line per operation: "<op> <records> <ns per record>" ("memory" in bytes per record,
   locates in ns per key). Inserts are one prepared statement in one transaction; filters are a scan
   with the predicate in SQL, or with an application-defined function called per row. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long peak_rss(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long long kb = 0;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kb = atoll(line + 6);
  if (f) fclose(f);
  return kb * 1024;
}

static void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    exit(1);
  }
}

/* The per-row callback: the counterpart of an OnFilterRecord handler reading one field. */
static void amount_filter(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  (void)argc;
  sqlite3_result_int(ctx, sqlite3_value_double(argv[0]) > 500);
}

static long long scan(sqlite3* db, const char* sql) {
  sqlite3_stmt* st;
  check(sqlite3_prepare_v2(db, sql, -1, &st, NULL), db);
  long long rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) ++rows;
  check(rc, db);
  sqlite3_finalize(st);
  return rows;
}

static void locate(sqlite3* db, int n, const char* op) {
  sqlite3_stmt* st;
  check(sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE ID = ?", -1, &st, NULL), db);
  long long t0 = now_ns();
  for (int k = 0; k < 1000; ++k) {
    sqlite3_bind_int(st, 1, (int)(((long long)k * 7919) % n + 1));
    if (sqlite3_step(st) != SQLITE_ROW) fprintf(stderr, "locate failed\n");
    sqlite3_reset(st);
  }
  printf("%s %d %.2f\n", op, n, (now_ns() - t0) / 1000.0);
  sqlite3_finalize(st);
}

int main(int argc, char** argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 100000;
  long long base = peak_rss();
  sqlite3* db;
  check(sqlite3_open(":memory:", &db), db);
  check(sqlite3_exec(
            db, "CREATE TABLE t(ID INTEGER, NAME VARCHAR(20), AMOUNT REAL, BORN INTEGER, ACTIVE INTEGER)",
            NULL, NULL, NULL),
        db);
  check(sqlite3_create_function(db, "amount_filter", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, NULL,
                                amount_filter, NULL, NULL),
        db);
  sqlite3_stmt* ins;
  check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &ins, NULL), db);
  char name[32];
  long long t0 = now_ns();
  check(sqlite3_exec(db, "BEGIN", NULL, NULL, NULL), db);
  for (int i = 1; i <= n; ++i) {
    const int len = snprintf(name, sizeof name, "Name%d", i);
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_text(ins, 2, name, len, SQLITE_STATIC);
    sqlite3_bind_double(ins, 3, (double)(((long long)i * 7919) % 100000) / 100.0);
    sqlite3_bind_int(ins, 4, 18264 + i % 20000); /* days, as the dataset stores a date */
    sqlite3_bind_int(ins, 5, i & 1);
    check(sqlite3_step(ins), db);
    sqlite3_reset(ins);
  }
  check(sqlite3_exec(db, "COMMIT", NULL, NULL, NULL), db);
  printf("append %d %.2f\n", n, (double)(now_ns() - t0) / n);
  printf("memory %d %.2f\n", n, (double)(peak_rss() - base) / n);
  sqlite3_finalize(ins);

  t0 = now_ns();
  scan(db, "SELECT ID, NAME, AMOUNT, BORN, ACTIVE FROM t");
  printf("navigate %d %.2f\n", n, (double)(now_ns() - t0) / n);

  t0 = now_ns();
  const long long byFunc =
      scan(db, "SELECT ID, NAME, AMOUNT, BORN, ACTIVE FROM t WHERE amount_filter(AMOUNT)");
  const double perFunc = (double)(now_ns() - t0) / n;
  printf("filter_handler_field %d %.2f\n", n, perFunc);
  printf("filter_handler_fieldbyname %d %.2f\n", n, perFunc); /* SQLite has no by-name variant */

  t0 = now_ns();
  const long long bySql = scan(db, "SELECT ID, NAME, AMOUNT, BORN, ACTIVE FROM t WHERE AMOUNT > 500");
  printf("filter_expr %d %.2f\n", n, (double)(now_ns() - t0) / n);
  if (byFunc != bySql) fprintf(stderr, "filter mismatch\n");

  t0 = now_ns();
  scan(db, "SELECT count(*) FROM t WHERE AMOUNT > 500");
  printf("recordcount_filtered %d %.2f\n", n, (double)(now_ns() - t0) / n);

  locate(db, n, "locate_unindexed");
  check(sqlite3_exec(db, "CREATE INDEX t_id ON t(ID)", NULL, NULL, NULL), db);
  locate(db, n, "locate_indexed");
  sqlite3_close(db);
  return 0;
}
