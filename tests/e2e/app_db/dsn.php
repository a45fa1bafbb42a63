<?php
// Every form that carries a password into a connection string; each connects, and is kept to the end so
// that the report shows its text.
require __DIR__ . "/db.inc";
$host = db_param("postgresql", "HOST");
$port = db_param("postgresql", "PORT");
$name = db_param("postgresql", "DATABASE");
$user = db_param("postgresql", "USER");
$password = db_param("postgresql", "PASSWORD");
$encoded = rawurlencode($password);
$kept = [];
foreach ([
    "host=$host port=$port dbname=$name user=$user password=$password",
    "password = '$password' host=$host port=$port dbname=$name user=$user",
    "host=$host port=$port dbname=$name user=$user password=$password sslpassword=$password",
    "postgresql://$user:$encoded@$host:$port/$name",
    "postgres://$user@$host:$port/$name?password=$encoded&connect_timeout=5",
] as $conninfo) {
    $kept[] = $pg = pg_connect($conninfo, PGSQL_CONNECT_FORCE_NEW);
    pg_query($pg, "SELECT 1");
}
foreach (["pgsql:host=$host port=$port dbname=$name user=$user password=$password",
          "pgsql:host=$host;port=$port;dbname=$name;user=$user;password=$password"] as $dsn) {
    $kept[] = $pdo = new PDO($dsn);
    $pdo->query("SELECT 1");
}
[$host, $user, $password, $name, $port] = my_params();
$kept[] = $db = new mysqli($host, $user, $password, $name, $port);
$db->query("SELECT 1");
$kept[] = $pdo = new PDO("mysql:host=$host;port=$port;dbname=$name;user=$user;password=$password");
$pdo->query("SELECT 1");
echo "done\n";
