// Passwords never leave in a DSN, in any of the forms the drivers accept.
#include <gtest/gtest.h>

#include "sql/lib/pryx_sql_scanner.h"

namespace Pryx::Sql {
namespace {

TEST(ScrubDsn, RemovesEveryPasswordAndKeepsTheRest) {
    const struct {
        const char* dsn;
        const char* shown;
    } cases[] = {
        {"mysql:host=h;dbname=d", "mysql:host=h;dbname=d"},
        {"mysql:host=h;password=s;dbname=d", "mysql:host=h;dbname=d"},
        {"mysql:host=h;dbname=d;PWD=s", "mysql:host=h;dbname=d"},
        {"mysql:Password=s", "mysql:"},
        {"mysql:host=h;password=a b;dbname=d", "mysql:host=h;dbname=d"},  // blanks belong to the value
        {"sqlsrv:Server=h;Database=d;pwd = s", "sqlsrv:Server=h;Database=d"},
        {"pgsql:host=h password=s dbname=d", "pgsql:host=h dbname=d"},
        {"pgsql:host=h password='a \\' b' dbname=d", "pgsql:host=h dbname=d"},
        {"pgsql:host=h;password=s;dbname=d", "pgsql:host=h;dbname=d"},
        {"pgsql:host=h dbname=d password=s", "pgsql:host=h dbname=d"},
        {"pgsql:postgresql://u:s@h:5432/d", "pgsql:postgresql://u@h:5432/d"},
        {"pgsql:postgresql://u@h/d?password=s&sslmode=require", "pgsql:postgresql://u@h/d?sslmode=require"},
        {"pgsql:postgresql://h/d?sslmode=require&password=s", "pgsql:postgresql://h/d?sslmode=require"},
        {"mysql://u:s@h/d", "mysql://u@h/d"},
        {"oci:dbname=//h:1521/x;charset=UTF8", "oci:dbname=//h:1521/x;charset=UTF8"},
        {"sqlite:/tmp/a.db", "sqlite:/tmp/a.db"},
        // Every key that ends in "password" is one.
        {"pgsql:host=h sslpassword=s dbname=d", "pgsql:host=h dbname=d"},
        {"host=h;mypassword=x;password_hint=y", "host=h;password_hint=y"},
        // The client library allows blanks around '='.
        {"pgsql:password = 'a b' host=h", "pgsql:host=h"},
        {"pgsql:host=h password =s dbname=d", "pgsql:host=h dbname=d"},
        // What is cut from the end leaves no separator behind.
        {"pgsql:host=h user=u password=s sslpassword=s", "pgsql:host=h user=u"},
        {"pgsql:postgres://u@h/d?sslpassword=s", "pgsql:postgres://u@h/d"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scrub_dsn(c.dsn), c.shown) << c.dsn;
}

}  // namespace
}  // namespace Pryx::Sql
