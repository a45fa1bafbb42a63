<?php
// The SAPI that serves this request, as plain text.
echo php_sapi_name(), "\n";
