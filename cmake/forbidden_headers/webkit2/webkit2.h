#error "base/ and host/ reach the toolkit, the web view, printing and fonts only through the interfaces of shell/ and platform/"
