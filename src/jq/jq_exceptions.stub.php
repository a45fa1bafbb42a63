<?php

/** @generate-class-entries */

namespace Pallix\JobQueue\Exception;

class Other extends \RuntimeException {}

class InvalidArgument extends \InvalidArgumentException {}

class InvalidMethod extends \RuntimeException {}

class NotInitialized extends \RuntimeException {}

class NetworkError extends \RuntimeException {}

class Timeout extends \RuntimeException {}

class ServerError extends \RuntimeException {}
