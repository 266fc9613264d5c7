<?php
$total = 0;
$text = "";
for ($i = 1; $i <= 10000; $i++) {
    $total = $total + $i * 3 - 1;
    $text = $text . "x";
}
echo $total, " ", strlen($text), "\n";
