<?php
// A toolbar plugin: records every call of render() with its argument and its duration.
$plugin = new PryxPlugin("timing", true);
$plugin->traceFunction("render", null, function (array $context, array &$storage) {
    $storage["render"][] = ["title" => $context["functionArgs"][0], "us" => $context["durationInclusive"]];
});
