// Proves that a hashed module script of the own origin runs under the policy.
window.moduleRan = true;
window.policyViolations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.policyViolations.push(e.violatedDirective);
});
