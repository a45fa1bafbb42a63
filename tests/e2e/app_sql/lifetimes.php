<?php
// What the script lets go of goes as without the extension: a connection set to null releases
// its lock at once, a reused handle is a new connection, a destructor's query is captured, and
// a subclass's rowCount() does not change what is recorded.
$file = __DIR__ . "/lifetimes.db";
@unlink($file);
$setup = new PDO("sqlite:$file");
$setup->exec("CREATE TABLE l (id INTEGER PRIMARY KEY, v TEXT)");
$setup = null;

$a = new PDO("sqlite:$file");
$a->exec("BEGIN EXCLUSIVE");
$a->exec("INSERT INTO l (v) VALUES ('held')");
$a = null;  // rolls back and closes: the lock goes with it
$b = new SQLite3($file);
$b->busyTimeout(0);
echo "after null: ", var_export(@$b->exec("INSERT INTO l (v) VALUES ('b')"), true), "\n";
$b->close();

for ($i = 0; $i < 4; $i++) {
    $loop = new SQLite3($file);
    $loop->exec("INSERT INTO l (v) VALUES ('loop $i')");
    $loop = null;
}

class LoggingDb extends SQLite3 {
    function __destruct() { $this->exec("INSERT INTO l (v) VALUES ('from destructor')"); }
}
$logging = new LoggingDb($file);
$logging->exec("INSERT INTO l (v) VALUES ('logging')");
$logging = null;

class CountingStatement extends PDOStatement {
    public function rowCount(): int { return 1000; }
}
$pdo = new PDO("sqlite:$file");
$pdo->setAttribute(PDO::ATTR_STATEMENT_CLASS, [CountingStatement::class]);
$update = $pdo->prepare("UPDATE l SET v = v || '!'");
$update->execute();
echo "subclass says: ", $update->rowCount(), "\n";

// A bound value whose destructor queries: it goes with its statement.
class Noisy {
    function __construct(public PDO $pdo) {}
    function __destruct() { $this->pdo->exec("INSERT INTO l (v) VALUES ('noisy gone')"); }
    function __toString(): string { throw new LogicException("never converted by the capture"); }
}
$bound = $pdo->prepare("SELECT ?");
$bound->bindValue(1, new Noisy($pdo), PDO::PARAM_INT);
echo "object bound: ", var_export(@$bound->execute(), true), "\n";
$bound = null;
echo "rows: ", $pdo->query("SELECT COUNT(*) FROM l")->fetchColumn(), "\n";
