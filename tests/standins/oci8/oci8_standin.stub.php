<?php

/** @generate-class-entries */

/* The functions of the oci8 API that the SQL capture observes or calls, with their documented
 * signatures, and the stand-in's own scripting functions (oci8_standin_*). */

/** @return resource|false */
function oci_connect(string $username, string $password, ?string $connection_string = null, string $encoding = "", int $session_mode = OCI_DEFAULT) {}

/** @return resource|false */
function oci_pconnect(string $username, string $password, ?string $connection_string = null, string $encoding = "", int $session_mode = OCI_DEFAULT) {}

/** @return resource|false */
function oci_new_connect(string $username, string $password, ?string $connection_string = null, string $encoding = "", int $session_mode = OCI_DEFAULT) {}

/** @param resource $connection */
function oci_close($connection): ?bool {}

/**
 * @param resource $connection
 * @return resource|false
 */
function oci_parse($connection, string $sql) {}

/**
 * @param resource $statement
 * @param mixed $var
 */
function oci_bind_by_name($statement, string $param, mixed &$var, int $max_length = -1, int $type = 0): bool {}

/** @param resource $statement */
function oci_execute($statement, int $mode = OCI_COMMIT_ON_SUCCESS): bool {}

/** @param resource $statement */
function oci_fetch($statement): bool {}

/** @param resource $statement */
function oci_fetch_array($statement, int $mode = OCI_BOTH | OCI_RETURN_NULLS): array|false {}

/** @param resource $statement */
function oci_fetch_assoc($statement): array|false {}

/** @param resource $statement */
function oci_fetch_object($statement, int $mode = OCI_ASSOC | OCI_RETURN_NULLS): stdClass|false {}

/** @param resource $statement */
function oci_fetch_row($statement): array|false {}

/**
 * @param resource $statement
 * @param array $output
 */
function oci_fetch_all($statement, &$output, int $offset = 0, int $limit = -1, int $flags = OCI_FETCHSTATEMENT_BY_COLUMN | OCI_ASSOC): int {}

/** @param resource $statement */
function oci_result($statement, string|int $column): mixed {}

/** @param resource $statement */
function oci_num_rows($statement): int|false {}

/** @param resource $statement */
function oci_free_statement($statement): bool {}

/** @param resource $connection */
function oci_commit($connection): bool {}

/** @param resource $connection */
function oci_rollback($connection): bool {}

/** @param resource|null $connection_or_statement */
function oci_error($connection_or_statement = null): array|false {}

/**
 * What oci_execute() of the statement $sql does: "rows" to fetch, "affected" rows (what oci_num_rows()
 * tells right after the execution), an "error" (code, message, offset) it fails with, "out" values
 * written into the variables bound under those names.
 */
function oci8_standin_answer(string $sql, array $answer): void {}

/** The next $times calls of $function fail with $error (code, message, offset). */
function oci8_standin_fail(string $function, array $error, int $times = 1): void {}

/** The next call of $function raises a fatal error with $message. */
function oci8_standin_fatal(string $function, string $message): void {}
