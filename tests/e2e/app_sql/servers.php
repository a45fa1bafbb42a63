<?php
// PDO against real MariaDB and PostgreSQL servers: the password given in the pgsql DSN never
// leaves, statements and their errors are recorded as with SQLite.
$param = fn($kind, $name) => getenv("PALLIX_TEST_" . strtoupper($kind) . "_" . $name);
$pg = new PDO(sprintf("pgsql:host=%s port=%s dbname=%s user=%s password=%s", $param("postgresql", "HOST"),
                      $param("postgresql", "PORT"), $param("postgresql", "DATABASE"), $param("postgresql", "USER"),
                      $param("postgresql", "PASSWORD")));
$pg->exec("CREATE TEMPORARY TABLE s (id serial, v text)");
$insert = $pg->prepare("INSERT INTO s (v) VALUES (:v), (:w)");
$insert->execute([":v" => "pg", ":w" => "sql"]);
echo "pgsql rows: ", $insert->rowCount(), "\n";

$my = new PDO(sprintf("mysql:host=%s;port=%s;dbname=%s", $param("mariadb", "HOST"), $param("mariadb", "PORT"),
                      $param("mariadb", "DATABASE")), $param("mariadb", "USER"), $param("mariadb", "PASSWORD"));
$my->exec("CREATE TEMPORARY TABLE s (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT)");
$my->beginTransaction();
$insert = $my->prepare("INSERT INTO s (v) VALUES (?), (?), (?)");
$insert->execute(["a", "b", "c"]);
$my->commit();
try {
    $my->query("SELECT * FROM missing");
} catch (PDOException $e) {
    echo "mysql: ", $e->getCode(), "\n";
}
