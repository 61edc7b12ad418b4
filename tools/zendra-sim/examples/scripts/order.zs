# Order entry: a menu, a customer picked from a list, an entry form whose
# totals the host computes from the reply, a confirmation overlay, F3 back
# to the menu, and the end of the channel. Formats in library/order.fmt.
set cb.sysname=ZENDRA cb.sign=112 cb.decimal=. cb.currency=$ cb.wait=600

# The menu: "1" enters an order.
form dFmsgo fmt=ORDMENU text=" " cap=1 areaa="Welcome to the order entry demo"
expect dFmsgo fmt=ORDMENU
form dFmsgi fmt=ORDMENU text=" " cap=1
expect dFmsgi fmt=ORDMENU cb.status=" " text=1

# Pick the customer: the list behind the screen of pick fields.
form dFmsgo fmt=ORDCUST text="    " cap=4 areaa="ACME TOOLS          BOLT AND NUT CO     CORNER HARDWARE     DELTA SUPPLY        "
expect dFmsgo fmt=ORDCUST
list cols=20 rows="ACME TOOLS|BOLT AND NUT CO|CORNER HARDWARE|DELTA SUPPLY"
expect dFlist text~="(ACME TOOLS|BOLT AND NUT CO|CORNER HARDWARE|DELTA SUPPLY) *"
take cust=text@0:20

# The entry form: item, quantity, unit price and ship date typed in.
form dFmsgo fmt=ORDENTRY text="${cust:20}" cap=90 areaa="Type the order, then Transmit"
expect dFmsgo fmt=ORDENTRY
form dFmsgi fmt=ORDENTRY text="${cust:20}" cap=90
expect dFmsgi fmt=ORDENTRY cb.status=" " textlen=90 text@0:20=${cust:20} text@20:6~="[!-~][ -~]*" text@26:5~=[0-9]{5} text@31:9~=[0-9]{9} text@40:8~=00[01][0-9][0-3][0-9][0-9][0-9] text@48:42~="[0 ]*"
take item=text@20:6 qty=text@26:5 price=text@31:9 date=text@40:8

# Totals in cents: net, 8% tax rounded, total; sent back protected.
let net=qty*price
let tax="(net * 8 + 50) // 100"
let total=net+tax
form dFmsgo fmt=ORDENTRY text="${cust:20}${item}${qty}${price}${date}${net:014d}${tax:014d}${total:014d}" cap=90 areaa="Totals computed by the host"
expect dFmsgo fmt=ORDENTRY

# The confirmation overlay over the entry form.
form dFmsgov fmt=ORDCONF text="${total:014d} " cap=15 cb.orow=14 cb.ocol=20
expect dFmsgov fmt=ORDCONF
form dFmsgi fmt=ORDCONF text="${total:014d} " cap=15
expect dFmsgi fmt=ORDCONF cb.status=" " text@0:14=${total:014d} text@14:1=Y
form dFmsgrs
expect dFmsgrs

# Accepted; F3 goes back to the menu.
form dFmsgo fmt=ORDENTRY text="${cust:20}${item}${qty}${price}${date}${net:014d}${tax:014d}${total:014d}" cap=90 areaa="Order accepted. Press F3 for the menu"
expect dFmsgo fmt=ORDENTRY
form dFmsgi fmt=ORDENTRY text="${cust:20}${item}${qty}${price}${date}${net:014d}${tax:014d}${total:014d}" cap=90
expect dFmsgi fmt=ORDENTRY cb.status=3

# The menu again: "9" signs off.
let dollars=total//100 cents=total%100
form dFmsgo fmt=ORDMENU text=" " cap=1 areaa="Order of $${dollars}.${cents:02d} booked for ${cust}"
expect dFmsgo fmt=ORDMENU
form dFmsgi fmt=ORDMENU text=" " cap=1
expect dFmsgi fmt=ORDMENU cb.status=" " text=9
end
