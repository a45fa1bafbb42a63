<?php

/** @generate-class-entries */

/* The procedural functions of the sqlsrv API that the SQL capture observes or calls, with their
 * documented signatures, a few to read results, and the stand-in's own scripting functions
 * (sqlsrv_standin_*). */

/** @return resource|false */
function sqlsrv_connect(string $serverName, array $connectionInfo = []) {}

/** @param resource $conn */
function sqlsrv_close($conn): bool {}

/**
 * @param resource $conn
 * @return resource|false
 */
function sqlsrv_query($conn, string $sql, ?array $params = null, array $options = []) {}

/**
 * @param resource $conn
 * @return resource|false
 */
function sqlsrv_prepare($conn, string $sql, ?array $params = null, array $options = []) {}

/** @param resource $stmt */
function sqlsrv_execute($stmt): bool {}

/** @param resource $stmt */
function sqlsrv_fetch($stmt, int $row = SQLSRV_SCROLL_NEXT, int $offset = 0): ?bool {}

/** @param resource $stmt */
function sqlsrv_fetch_array($stmt, int $fetchType = SQLSRV_FETCH_BOTH, int $row = SQLSRV_SCROLL_NEXT, int $offset = 0): array|null|false {}

/** @param resource $stmt */
function sqlsrv_rows_affected($stmt): int|false {}

/** @param resource $stmt */
function sqlsrv_free_stmt($stmt): bool {}

/** @param resource $conn */
function sqlsrv_begin_transaction($conn): bool {}

/** @param resource $conn */
function sqlsrv_commit($conn): bool {}

/** @param resource $conn */
function sqlsrv_rollback($conn): bool {}

function sqlsrv_errors(int $errorsOrWarnings = SQLSRV_ERR_ALL): ?array {}

/**
 * What sqlsrv_query() or sqlsrv_execute() of the statement $sql does: "rows" to fetch, "affected" rows,
 * an "error" (SQLSTATE, code, message; or a list of such) it fails with, "out" values by parameter
 * position written into parameters passed by reference.
 */
function sqlsrv_standin_answer(string $sql, array $answer): void {}

/** The next $times calls of $function fail with $error (SQLSTATE, code, message; or a list of such). */
function sqlsrv_standin_fail(string $function, array $error, int $times = 1): void {}

/** The next call of $function raises a fatal error with $message. */
function sqlsrv_standin_fatal(string $function, string $message): void {}
