<?php
for ($i = 1; $i <= 100; $i++) {
    echo date("l, F j, Y", mktime(0, 0, 0, ($i % 12) + 1, ($i % 28) + 1, 1950 + $i)), " ",
        number_format($i * 1234.567), "\n";
}
