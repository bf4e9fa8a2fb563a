<ul>
<? int i; for (i = 1; i <= 3; i++) { ?>
<li>item <? print i; ?></li>
<? } ?>
</ul>
